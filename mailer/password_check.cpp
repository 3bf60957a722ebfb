#include "password_check.h"

#include "endpoints.h"

namespace tarvo::mailer {

std::optional<std::string> FirstPasswordRefusal(ReportObject& report, std::string* error) {
  const std::string list = report.CallText("fGet_WSDL_CHAR", error);
  std::vector<std::string> skipped;
  const auto endpoints = ParseEndpointList(list, &skipped);
  if (list.empty() || !endpoints) return std::nullopt;
  for (const Endpoint& e : *endpoints) {
    if (auto fault = report.ServiceFault(e.wsdl, e.char_set, error)) {
      return "the report service at " + e.wsdl + " refuses the service password: " + *fault;
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::mailer
