/*
 * Asks the listed endpoints in turn and stops at the first service fault; a list that cannot be
 * fetched or parsed counts as success.
 */
#include "password_check.h"

#include "endpoints.h"

namespace tarvo::mailer {

base::Status CheckServicePassword(ReportObject& report) {
  const auto list = report.CallText("fGet_WSDL_CHAR");
  if (!list || list->empty()) return {};
  std::vector<std::string> skipped;
  const auto endpoints = ParseEndpointList(*list, &skipped);
  if (!endpoints) return {};
  for (const Endpoint& e : *endpoints) {
    const auto fault = report.ServiceFault(e.wsdl, e.char_set);
    // Both a failed question and an answer without a fault move on.
    if (fault && *fault) {
      return base::Status::SoapFault("the report service at " + e.wsdl +
                                     " refuses the service password: " + **fault);
    }
  }
  return {};
}

}  // namespace tarvo::mailer
