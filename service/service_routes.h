// The report service's HTTP routes on its endpoint path:
//   POST kServicePath        a SOAP 1.1 request (ReportService::Handle)
//   GET  kServicePath?wsdl   the service description
// Other methods on the path answer 405, other paths 404 (HttpRouter).
#pragma once

#include "service/http_router.h"

#include <string>

namespace tarvo::service {

class ReportService;

inline constexpr const char* kServicePath = "/tarvo_WebService/MyWebService";

// Adds the routes; service and listen_host must outlive the router. The
// description names the endpoint by the request's Host header, or by
// listen_host ("ADDRESS:PORT", read at each request, so it may be set once the
// port is bound) when the header is missing or not a plain host and port.
void AddServiceRoutes(HttpRouter& router, ReportService& service, const std::string& listen_host);

}  // namespace tarvo::service
