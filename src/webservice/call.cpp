// The call frame shared by every operation. The envelope and the password are
// never logged and never put into an error description.
#include "webservice/call.h"

#include "automation/error.h"
#include "base/log.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "webservice/answer.h"
#include "webservice/conversion.h"
#include "webservice/envelope.h"
#include "webservice/xml_document.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <exception>
#include <optional>

namespace tarvo::webservice {
namespace {

struct Failure {
  std::int32_t number;
  std::string description;
};

CallResult DefaultResult(const Operation& op) {
  if (op.text_result()) return std::string();
  return std::int32_t{0};
}

// A request or answer that did not load: shown for the standard and quiet
// kinds, logged for the logged kind.
CallResult LoadFailure(const Operation& op, std::string_view text) {
  if (op.failure == FailureKind::kLogged) {
    base::fWrite_Log(text);
  } else {
    base::CurrentMessageBoxes().Show(std::string(text), base::Icon::kCritical);
  }
  return DefaultResult(op);
}

// Any other failure, ended as the failure kind says. A SOAP fault of the
// current call is reported as such; the logged kind always logs the failure
// itself.
CallResult OtherFailure(const Operation& op, Failure failure, const FaultFields& fault) {
  switch (op.failure) {
    case FailureKind::kLogged:
      base::fWrite_Log(failure.description);
      return DefaultResult(op);
    case FailureKind::kQuiet:
      return DefaultResult(op);
    case FailureKind::kStandard:
      break;
  }
  if (!fault.code.empty()) {
    throw automation::AutomationError(kErrSoapFault, std::string(op.tag), fault.string);
  }
  throw automation::AutomationError(failure.number, std::string(op.tag),
                                    std::move(failure.description));
}

CallResult RunFrame(Transport& transport, const Operation& op,
                    std::span<const std::string_view> values, FaultFields fault) {
  const std::string password = ServicePassword();
  const std::string envelope = BuildEnvelope(op, values, password);
  pugi::xml_document doc;
  // Most envelopes hold only plain values and cannot be malformed; the others
  // are parsed.
  if (!WellFormedByConstruction(op, values, password) && !LoadWellFormed(doc, envelope)) {
    return LoadFailure(op, kLoadXmlError);
  }

  PostResult posted = transport.Post(base::State().gs_WSDL, envelope);
  if (!posted.ok()) {
    return OtherFailure(op, Failure{posted.failure->number, posted.failure->description}, fault);
  }

  if (!LoadWellFormedInPlace(doc, posted.body)) return LoadFailure(op, kLoadReturnXmlError);
  Answer answer = ReadAnswer(doc);
  fault.code = std::move(answer.fault_code);
  fault.string = std::move(answer.fault_string);

  if (!answer.return_text) {
    return OtherFailure(
        op, Failure{kErrObjectNotSet, "Object variable or With block variable not set"}, fault);
  }
  if (op.text_result()) return std::move(*answer.return_text);
  base::Result<std::int32_t> number = ConvertReturn(op.conversion, *answer.return_text);
  if (!number) {
    return OtherFailure(op, Failure{kErrOverflowNumber, number.status().message()}, fault);
  }
  return *number;
}

}  // namespace

std::string ServicePassword() {
  if (const char* env = std::getenv(base::kServicePasswordEnv)) return env;
  return base::State().gs_Service_Password;
}

CallResult RunCall(Transport& transport, const Operation& op,
                   std::span<const std::string_view> values, FaultFields fault) {
  fault.code.clear();
  fault.string.clear();
  if (op.failure == FailureKind::kStandard) return RunFrame(transport, op, values, fault);
  // The quiet and logged kinds never raise, whatever fails inside.
  try {
    return RunFrame(transport, op, values, fault);
  } catch (const std::exception& e) {
    if (op.failure == FailureKind::kLogged) base::fWrite_Log(e.what());
    return DefaultResult(op);
  }
}

}  // namespace tarvo::webservice
