// The SOAP 1.1 request envelope (rpc/encoded style) of one catalogue operation,
// written as one text with no white space between its pieces. The service
// namespaces tns and types are http://tarvo.invalid/zu_RPT_Excel.wsdl and
// http://tarvo.invalid/zu_RPT_Excel.wsdl/encodedTypes (the service fixes only
// the paths; the host is ours).
#pragma once

#include "webservice/operations.h"

#include <span>
#include <string>
#include <string_view>

namespace tarvo::webservice {

// Appends `text` to `out` with '&', '"', '<' and '>' replaced by their
// entities; apostrophes are kept.
void AppendEscaped(std::string& out, std::string_view text);

// The envelope of `op` with `values` (one per argument of `op`, in order; raw
// arguments are inserted unchanged) and `password` in the credential elements.
std::string BuildEnvelope(const Operation& op, std::span<const std::string_view> values,
                          std::string_view password);

// True when the envelope BuildEnvelope writes for the same input is well-formed
// XML whatever a parser would say: every raw value is plain character data (no
// '<', '&', ']' and no control character) and no escaped value or password holds
// a control character. False means only that the envelope has to be parsed to
// tell.
bool WellFormedByConstruction(const Operation& op, std::span<const std::string_view> values,
                              std::string_view password);

}  // namespace tarvo::webservice
