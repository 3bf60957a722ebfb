// One call of the SOAP frame: build and check the envelope, post it, check and
// read the answer, convert the "return" text, and end failures as the
// operation's failure kind says (message box, log line, or AutomationError).
#pragma once

#include "webservice/operations.h"
#include "webservice/transport.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarvo::webservice {

// Error numbers of failures that are not the transport's.
inline constexpr std::int32_t kErrOverflowNumber = 6;  // "Overflow"
inline constexpr std::int32_t kErrObjectNotSet = 91;   // no "return" element
inline constexpr std::int32_t kErrSoapFault = -2147221504;

// Texts shown (or logged) when the request or the answer is not well-formed.
inline constexpr std::string_view kLoadXmlError = "load xml error";
inline constexpr std::string_view kLoadReturnXmlError = "load return xml error";

// The password in the credential elements: TARVO_SERVICE_PASSWORD when that
// variable is set, else base::State().gs_Service_Password.
std::string ServicePassword();

// Fault fields of the current call, owned by the client object.
struct FaultFields {
  std::string& code;
  std::string& string;
};

using CallResult = std::variant<std::string, std::int32_t>;

// Runs `op` with `values` against base::State().gs_WSDL. Returns the
// converted result, or the default result (empty text or 0) where the failure
// kind swallows a failure; throws automation::AutomationError with source
// op.tag otherwise. `fault` is cleared first and then holds the answer's fault.
CallResult RunCall(Transport& transport, const Operation& op,
                   std::span<const std::string_view> values, FaultFields fault);

}  // namespace tarvo::webservice
