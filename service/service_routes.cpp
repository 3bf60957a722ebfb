#include "service/service_routes.h"

#include "service/report_service.h"

namespace tarvo::service {
namespace {
constexpr const char* kSoapContentType = "text/xml; charset=utf-8";
}  // namespace

void AddServiceRoutes(HttpRouter& router, ReportService& service) {
  router.Add("POST", kServicePath, [&service](HttpRequest& request) {
    HttpAnswer answer = service.Handle(request.body);
    return HttpResponse{answer.status, kSoapContentType, std::move(answer.body), {}};
  });
}

}  // namespace tarvo::service
