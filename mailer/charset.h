// Charset conversion through iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::mailer {

// `text` converted from charset `from` to charset `to`; nullopt when iconv
// does not know one of them, or a character does not fit or is malformed.
std::optional<std::string> ConvertCharset(std::string_view text, const std::string& to,
                                          const std::string& from);

}  // namespace tarvo::mailer
