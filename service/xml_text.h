// XML text helpers shared by the row-set writer and the SOAP answers.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::service {

// Appends text escaped for XML character data: & < > as entities, CR as
// "&#13;" (a parser would otherwise fold CR LF into LF), and characters that
// XML 1.0 does not allow (other control characters, invalid UTF-8) as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view text);

// An XML element name for a column name: ASCII letters in upper case,
// characters that a name cannot hold replaced by '_', and a leading '_' when
// the name would start with a digit, '-' or '.' (or is empty).
std::string ColumnElementName(std::string_view column);

}  // namespace tarvo::service
