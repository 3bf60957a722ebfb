// Conversions of the "return" text into a member's 32-bit result.
#pragma once

#include "base/status.h"
#include "webservice/operations.h"

#include <cstdint>
#include <string_view>

namespace tarvo::webservice {

// The number at the start of `text`: optional sign, digits, "." decimal point
// and fraction, optional exponent (e or E); blanks, tabs and line feeds are
// skipped wherever they stand; reading stops at the first character that cannot
// continue the number; no leading number gives 0. Rounded to the nearest
// integer, halves to even. A value outside the signed 32-bit range is an
// invalid-argument failure ("Overflow").
base::Result<std::int32_t> LeadingNumber(std::string_view text);

// `text` converted as `conversion` says (not kAsIs); fails as LeadingNumber.
base::Result<std::int32_t> ConvertReturn(Conversion conversion, std::string_view text);

}  // namespace tarvo::webservice
