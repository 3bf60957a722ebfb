// Charset conversion through iconv.
#pragma once

#include "base/status.h"

#include <string>
#include <string_view>

namespace tarvo::mailer {

// `text` converted from charset `from` to charset `to`. Not found when iconv
// does not know one of them, invalid argument when a character does not fit
// or is malformed.
base::Result<std::string> ConvertCharset(std::string_view text, const std::string& to,
                                         const std::string& from);

}  // namespace tarvo::mailer
