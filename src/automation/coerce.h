// Coercion between the kinds of Variant, as automation clients expect when an
// argument's kind differs from the declared one: text "12" becomes the integer
// 12, an integer becomes its decimal text, and so on.
//
//   to kI2/kI4  from integers (range-checked), double (rounded half to even),
//               bool (true -1, false 0), empty (0), text holding a number
//               (blanks around it allowed, rounded like a double)
//   to kR8      from integers, bool, empty (0), text holding a number
//   to kBool    from numbers (non-zero is true), empty (false), text "true" or
//               "false" (any case) or a number
//   to kText    from integers and doubles (shortest decimal form), bool ("True",
//               "False"), empty (""), bytes (one Latin-1 character per byte)
//   to kBytes   from text whose characters are all Latin-1 (one byte each),
//               empty (no elements)
//   to kVariant any value unchanged
//
// Anything else is a type mismatch (kErrTypeMismatch); a number that does not fit
// the target is an overflow (kErrOverflow).
#pragma once

#include "tarvo/variant.h"

#include <string>

namespace tarvo::automation {

// Returns `value` as kind `to`. Throws AutomationError with kErrTypeMismatch or
// kErrOverflow and a description naming both kinds; `source` becomes the error's
// source.
Variant Coerce(const Variant& value, VarType to, const std::string& source = "");

}  // namespace tarvo::automation
