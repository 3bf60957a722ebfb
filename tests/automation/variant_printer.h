// Readable variants in test failure messages.
#pragma once

#include "automation/coerce.h"
#include "tarvo/variant.h"

#include <ostream>

namespace tarvo::automation {

// Lets GoogleTest print a variant as its type name, followed by the size for bytes or the text for
// other non-empty values.
inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << TypeName(v.type());
  if (v.type() == VarType::kBytes) {
    *os << "[" << v.bytes().size() << "]";
  } else if (!v.is_empty()) {
    *os << ":" << Coerce(v, VarType::kText).text();
  }
}

}  // namespace tarvo::automation
