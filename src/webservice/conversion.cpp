// The number reading follows the usual "leading number" rule of report
// scripts: it never fails on trailing text, only on a value that does not fit.
#include "webservice/conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace tarvo::webservice {
namespace {

bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the leading significant digit of `number` (digits, an
// optional fraction and exponent), plus one; for telling an overflow from an
// underflow.
long Magnitude(const std::string& number) {
  std::size_t e = number.find('e');
  std::string_view mantissa(number.data(), e == std::string::npos ? number.size() : e);
  long exponent = 0;
  if (e != std::string::npos) {
    std::string_view digits(number.data() + e + 1, number.size() - e - 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), 100000000L);
    }
    if (negative) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  std::size_t integer_end = point == std::string_view::npos ? mantissa.size() : point;
  std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return -100000000L;  // zero
  long position = first < integer_end ? static_cast<long>(integer_end - first)
                                      : -static_cast<long>(first - integer_end - 1);
  return position + exponent;
}

base::Status Overflow() { return base::Status::InvalidArgument("Overflow"); }

}  // namespace

base::Result<std::int32_t> LeadingNumber(std::string_view text) {
  // Collect the number's characters without the skipped ones, then let
  // from_chars (locale-independent, correctly rounded) read them.
  std::string number;
  std::size_t i = 0;
  auto next = [&]() -> char {
    while (i < text.size() && Skipped(text[i])) ++i;
    return i < text.size() ? text[i] : '\0';
  };
  bool negative = false;
  char c = next();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++i;
    c = next();
  }
  bool any_digit = false;
  while (Digit(c)) {
    number += c;
    any_digit = true;
    ++i;
    c = next();
  }
  if (c == '.') {
    number += c;
    ++i;
    c = next();
    while (Digit(c)) {
      number += c;
      any_digit = true;
      ++i;
      c = next();
    }
  }
  if (!any_digit) return 0;
  if (c == 'e' || c == 'E') {
    std::size_t mark = i;
    std::string exponent = "e";
    ++i;
    c = next();
    if (c == '+' || c == '-') {
      exponent += c;
      ++i;
      c = next();
    }
    bool exponent_digit = false;
    while (Digit(c)) {
      exponent += c;
      exponent_digit = true;
      ++i;
      c = next();
    }
    if (exponent_digit) {
      number += exponent;
    } else {
      i = mark;  // "12e" reads as 12
    }
  }

  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large does not fit.
    if (Magnitude(number) > 0) return Overflow();
    return 0;
  }
  if (ec != std::errc()) return 0;
  if (negative) value = -value;
  // nearbyint rounds halves to even in the default rounding mode.
  double rounded = std::nearbyint(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return Overflow();
  return static_cast<std::int32_t>(rounded);
}

base::Result<std::int32_t> ConvertReturn(Conversion conversion, std::string_view text) {
  switch (conversion) {
    case Conversion::kNumber:
      return LeadingNumber(text);
    case Conversion::kOneOrZero:
      return text == "1" ? 1 : 0;
    case Conversion::kOneOrMinusOne:
      return text == "1" ? 1 : -1;
    case Conversion::kAsIs:
      break;
  }
  return 0;
}

}  // namespace tarvo::webservice
