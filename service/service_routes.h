// The report service's HTTP routes on its endpoint path:
//   POST kServicePath        a SOAP 1.1 request (ReportService::Handle)
//   GET  kServicePath?wsdl   the service description
// Other methods on the path answer 405, other paths 404 (HttpRouter).
#pragma once

#include "service/http_router.h"

namespace tarvo::service {

class ReportService;

inline constexpr const char* kServicePath = "/tarvo_WebService/MyWebService";

// Adds the routes; service must outlive the router.
void AddServiceRoutes(HttpRouter& router, ReportService& service);

}  // namespace tarvo::service
