// Values of the tarvo_script statement language: literals in a script and the
// printed form of results.
//
//   "text"      UTF-8 text with the escapes \\ \" \r \n \t \u{HHHH}
//   -12         a 32-bit integer
//   true false  booleans
//   empty       the empty value
//   0x414243    a byte array (0x alone: no bytes)
//
// Printing uses the same forms; in text every character outside printable ASCII
// is escaped (CR LF shows as \r\n), bytes print as upper-case hex.
#pragma once

#include "base/status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::script {

struct Value {
  enum class Kind { kEmpty, kI2, kI4, kR8, kBool, kText, kBytes };
  Kind kind = Kind::kEmpty;
  std::int32_t integer = 0;  // kI2, kI4
  double real = 0;           // kR8
  bool boolean = false;      // kBool
  std::string data;          // kText (UTF-8) and kBytes

  friend bool operator==(const Value&, const Value&) = default;
};

// Parses one literal token. On failure the status (invalid argument) says why.
base::Result<Value> ParseLiteral(std::string_view token);

// The printed form of `value`.
std::string FormatValue(const Value& value);

// `text` with every character outside printable ASCII escaped as in a literal,
// without the quotes. With `in_literal`, '"' and '\\' are escaped too.
std::string EscapeText(std::string_view text, bool in_literal = true);

}  // namespace tarvo::script
