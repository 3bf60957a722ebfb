// Variant coercion; see coerce.h for the table of conversions.
#include "automation/coerce.h"

#include "automation/error.h"
#include "automation/names.h"
#include "automation/utf8.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string_view>
#include <system_error>

namespace tarvo::automation {
namespace {

// Being noreturn lets callers use it as the last statement of a switch case or a function that
// returns a value, with no fall-through and no dummy return.
[[noreturn]] void Mismatch(const Variant& from, VarType to, const std::string& source) {
  throw AutomationError(kErrTypeMismatch, source,
                        std::string("Type mismatch: cannot convert ") + TypeName(from.type()) +
                            " to " + TypeName(to));
}

[[noreturn]] void Overflow(VarType to, const std::string& source) {
  throw AutomationError(kErrOverflow, source,
                        std::string("Overflow: value does not fit ") + TypeName(to));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads a whole text as a decimal number (optional sign, digits, fraction,
// exponent; blanks around it). nullopt-like: returns false when it is not one.
bool ParseNumber(std::string_view s, double* out, bool* too_big) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  // from_chars takes a leading minus but no leading plus, so the plus is removed here. Without the
  // check that follows, "+-5" would then be read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;  // "+-5"
  }
  // Turns away empty text, text of blanks only, a lone "+" and "++5". Empty text is therefore a
  // mismatch for the numeric kinds, while an empty variant counts as 0.
  if (s.empty() || s.front() == '+') return false;
  // from_chars would accept "inf" and "nan", which are not numbers here.
  for (char c : s) {
    // The cast to unsigned char is needed because isdigit is undefined for negative char values,
    // which bytes of non-ASCII text can be.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == 'e' ||
          c == 'E' || c == '+'))
      return false;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12e" and "1-2" pass the character check, but parsing stops
  // after "12" and "1", so both are refused.
  if (end != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports an underflow ("1e-400") like an overflow; only a
    // magnitude beyond double is too big, a tiny one is (nearly) zero.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod_l needs a terminated string, which a view does not promise. The "C" locale keeps "."
    // as the decimal point whatever locale the process has set.
    const std::string text(s);
    const double r = ::strtod_l(text.c_str(), nullptr, c_locale);
    // "1e400" comes back infinite and sets *too_big, while "1e-400" gives a value at or next to
    // zero. Both return true, since the text is a number, so the caller can report overflow rather
    // than mismatch.
    if (std::isinf(r)) {
      *too_big = true;
    } else {
      *out = r;
    }
    return true;
  }
  if (ec != std::errc()) return false;
  *out = v;
  return true;
}

// The numeric value of a number-like variant; false when it has none.
bool NumericValue(const Variant& v, double* out, bool* too_big, bool* is_integer,
                  std::int64_t* integer) {
  // Integer-like kinds are given exactly in *integer, doubles and text in *out, and *is_integer
  // says which one to read. Bytes have no numeric value and end in the default.
  switch (v.type()) {
    case VarType::kEmpty:
      *is_integer = true;
      *integer = 0;
      return true;
    case VarType::kI2:
      *is_integer = true;
      *integer = v.i2();
      return true;
    case VarType::kI4:
      *is_integer = true;
      *integer = v.i4();
      return true;
    case VarType::kBool:
      *is_integer = true;
      *integer = v.boolean() ? kVariantTrue : kVariantFalse;
      return true;
    case VarType::kR8:
      *is_integer = false;
      *out = v.r8();
      return true;
    case VarType::kText:
      *is_integer = false;
      return ParseNumber(v.text(), out, too_big);
    default:
      return false;
  }
}

// Converts to a whole number within lo..hi, both included. For kI2, 2.5 gives 2, 3.5 gives 4, and
// 32767.5 rounds to 32768 and overflows.
std::int64_t ToInteger(const Variant& v, VarType to, std::int64_t lo, std::int64_t hi,
                       const std::string& source) {
  double d = 0;
  bool too_big = false;
  bool is_integer = false;
  std::int64_t i = 0;
  if (!NumericValue(v, &d, &too_big, &is_integer, &i)) Mismatch(v, to, source);
  if (too_big) Overflow(to, source);
  if (!is_integer) {
    // NaN has to be stopped here: it compares false with both bounds, so it would pass the range
    // check and reach a cast that is undefined for it.
    if (!std::isfinite(d)) Overflow(to, source);
    const double r = std::nearbyint(d);  // default rounding: half to even
    // The range is checked after rounding but before the cast, because casting a double that does
    // not fit the integer type is undefined.
    if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) Overflow(to, source);
    i = static_cast<std::int64_t>(r);
  }
  // This is the range check for integer sources, which skip the block above: a kI4 of 40000 does
  // not fit kI2.
  if (i < lo || i > hi) Overflow(to, source);
  return i;
}

// to_chars without a precision writes the shortest text that reads back as the same double, with
// no locale involved: 0.1 gives "0.1" and 3.0 gives "3".
std::string DoubleText(double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace

Variant Coerce(const Variant& value, VarType to, const std::string& source) {
  // A value already of the target kind leaves here, so the cases below deal only with a real
  // change of kind.
  if (to == VarType::kVariant || value.type() == to) return value;
  switch (to) {
    case VarType::kI2:
      return Variant::I2(
          static_cast<std::int16_t>(ToInteger(value, to, std::numeric_limits<std::int16_t>::min(),
                                              std::numeric_limits<std::int16_t>::max(), source)));
    case VarType::kI4:
      return Variant::I4(
          static_cast<std::int32_t>(ToInteger(value, to, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), source)));
    case VarType::kR8: {
      double d = 0;
      bool too_big = false;
      bool is_integer = false;
      std::int64_t i = 0;
      if (!NumericValue(value, &d, &too_big, &is_integer, &i)) Mismatch(value, to, source);
      if (too_big) Overflow(to, source);
      return Variant::R8(is_integer ? static_cast<double>(i) : d);
    }
    case VarType::kBool: {
      // Text other than these two words must be a number: "0" is false, "-1" is true and "yes" is
      // a mismatch.
      if (value.type() == VarType::kText) {
        if (EqualsNoCase(value.text(), "true")) return Variant::Bool(true);
        if (EqualsNoCase(value.text(), "false")) return Variant::Bool(false);
      }
      double d = 0;
      bool too_big = false;
      bool is_integer = false;
      std::int64_t i = 0;
      if (!NumericValue(value, &d, &too_big, &is_integer, &i)) Mismatch(value, to, source);
      // A number too big for a double is certainly not zero, so "1e400" is true here instead of an
      // overflow.
      if (too_big) return Variant::Bool(true);
      // The double is compared unrounded, so 0.4 is true although it would become 0 as an integer.
      return Variant::Bool(is_integer ? i != 0 : d != 0.0);
    }
    case VarType::kText:
      switch (value.type()) {
        case VarType::kEmpty:
          return Variant::Text("");
        case VarType::kI2:
          return Variant::Text(std::to_string(value.i2()));
        case VarType::kI4:
          return Variant::Text(std::to_string(value.i4()));
        case VarType::kR8:
          return Variant::Text(DoubleText(value.r8()));
        case VarType::kBool:
          return Variant::Text(value.boolean() ? "True" : "False");
        case VarType::kBytes: {
          std::string out;
          out.reserve(value.bytes().size());
          // Each byte is taken as a code point, so bytes from 0x80 up take two bytes in the UTF-8
          // text and the reserved size is only a lower bound.
          for (std::uint8_t b : value.bytes()) utf8::Append(b, &out);
          return Variant::Text(std::move(out));
        }
        default:
          Mismatch(value, to, source);
      }
    case VarType::kBytes:
      switch (value.type()) {
        case VarType::kEmpty:
          return Variant::FromBytes({});
        case VarType::kText: {
          const std::string& s = value.text();
          Bytes out;
          out.reserve(s.size());
          // The loop has no increment because utf8::Next moves pos past the character it reads.
          for (std::size_t pos = 0; pos < s.size();) {
            const char32_t cp = utf8::Next(s, &pos);
            // Must come before the narrowing below, which would otherwise quietly turn U+20AC into
            // the byte 0xAC.
            if (cp > 0xFF) {
              throw AutomationError(kErrTypeMismatch, source,
                                    "Type mismatch: cannot convert text to bytes: it holds a "
                                    "character outside Latin-1");
            }
            out.push_back(static_cast<std::uint8_t>(cp));
          }
          return Variant::FromBytes(std::move(out));
        }
        default:
          Mismatch(value, to, source);
      }
    case VarType::kEmpty:
      if (value.is_empty()) return value;
      Mismatch(value, to, source);
    case VarType::kVariant:
      break;
  }
  Mismatch(value, to, source);
}

}  // namespace tarvo::automation
