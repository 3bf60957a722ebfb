/*
 * Binds the SOAP endpoint to the router: POST hands the body to the service, and GET answers with
 * the service description.
 */
#include "service/service_routes.h"

#include "service/report_service.h"
#include "service/wsdl.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace tarvo::service {
namespace {

constexpr const char* kSoapContentType = "text/xml; charset=utf-8";

// A host name or address with an optional port, as a Host header carries it.
bool IsPlainHost(const std::string& host) {
  // Brackets and colons let an IPv6 address such as [::1]:8080 pass, while a slash, a quote or a
  // space fails, as the host becomes part of the endpoint URL.
  return !host.empty() && host.size() <= 255 &&
         std::all_of(host.begin(), host.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
         });
}

}  // namespace

void AddServiceRoutes(HttpRouter& router, ReportService& service, const std::string& listen_host) {
  router.Add("POST", kServicePath, [&service](HttpRequest& request) {
    HttpAnswer answer = service.Handle(request.body);
    return HttpResponse{answer.status, kSoapContentType, std::move(answer.body), {}};
  });
  router.Add("GET", kServicePath, [&listen_host](HttpRequest& request) {
    // The whole query string must be wsdl in any letter case: ?WSDL gets the description, ?wsdl=1
    // the 400.
    if (strcasecmp(request.query.c_str(), "wsdl") != 0)
      return HttpResponse{400, "text/plain; charset=utf-8",
                          "GET this address with ?wsdl for the service description; SOAP 1.1 "
                          "requests are POSTed to it\n",
                          {}};
    const std::string& host = IsPlainHost(request.host) ? request.host : listen_host;
    return HttpResponse{
        200, kSoapContentType,
        BuildServiceDescription("http://" + host + kServicePath), {}};
  });
}

}  // namespace tarvo::service
