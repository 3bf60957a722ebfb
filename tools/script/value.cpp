// Literals and printed values of the statement language.
#include "value.h"

#include "automation/utf8.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace tarvo::script {
namespace {

// Gives the value 0 to 15 of a hex digit in either case, or -1 for any other character, so callers
// must test the sign before they combine digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a quoted token in one pass over the characters between the quotes, then checks the
// finished bytes as UTF-8. ParseLiteral calls it only when the first character is a quote, so the
// opening quote is not tested here.
base::Result<Value> ParseText(std::string_view t) {
  // The size test keeps a single quote character from serving as both the opening and the closing
  // one.
  if (t.size() < 2 || t.back() != '"') {
    return base::Status::InvalidArgument("unterminated text literal");
  }
  std::string out;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      return base::Status::InvalidArgument("unescaped '\"' inside a text literal");
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Here the backslash is the last character before the final quote, so that quote would be
    // taken as escaped and the literal would have no end.
    if (i + 2 >= t.size()) {
      return base::Status::InvalidArgument("text literal ends with a lone '\\'");
    }
    const char e = t[++i];
    switch (e) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        const std::size_t close = t.find('}', i);
        if (i + 1 >= t.size() || t[i + 1] != '{' || close == std::string_view::npos ||
            close + 1 >= t.size() || close == i + 2 || close - i - 2 > 6) {
          return base::Status::InvalidArgument("bad \\u{HHHH} escape");
        }
        char32_t cp = 0;
        for (std::size_t k = i + 2; k < close; ++k) {
          const int d = HexDigit(t[k]);
          if (d < 0) {
            return base::Status::InvalidArgument("bad \\u{HHHH} escape");
          }
          cp = cp * 16 + static_cast<char32_t>(d);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return base::Status::InvalidArgument("\\u{HHHH} escape is not a Unicode scalar value");
        }
        automation::utf8::Append(cp, &out);
        // Leaves i on the brace; the loop's own increment then steps past it.
        i = close;
        break;
      }
      default:
        return base::Status::InvalidArgument(std::string("unknown escape '\\") + e + "'");
    }
  }
  // Text crosses the automation boundary as UTF-8; a script saved in another
  // encoding would otherwise reach the members as garbled text.
  for (std::size_t pos = 0; pos < out.size();) {
    if (automation::utf8::Next(out, &pos) == automation::utf8::kInvalid) {
      return base::Status::InvalidArgument("text literal is not valid UTF-8");
    }
  }
  Value v;
  v.kind = Value::Kind::kText;
  v.data = std::move(out);
  return v;
}

}  // namespace

// Tries the literal forms in turn, told apart by their first characters or whole spelling. It
// yields kEmpty, kI4, kBool, kText or kBytes, never kI2 or kR8.
base::Result<Value> ParseLiteral(std::string_view t) {
  Value v;
  if (t.empty()) {
    return base::Status::InvalidArgument("missing value");
  }
  if (t.front() == '"') return ParseText(t);
  if (t == "true" || t == "false") {
    v.kind = Value::Kind::kBool;
    v.boolean = t == "true";
    return v;
  }
  if (t == "empty") return v;
  // Must come before the integer parse, which would stop at the 'x' and reject the token.
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    const std::string_view hex = t.substr(2);
    // An even count also keeps hex[i + 1] in range in the loop below. With no digits at all the
    // loop is skipped and the result is an empty byte array.
    if (hex.size() % 2 != 0) {
      return base::Status::InvalidArgument("byte array literal '" + std::string(t) +
                                           "' has an odd number of hex digits");
    }
    v.kind = Value::Kind::kBytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int hi = HexDigit(hex[i]);
      const int lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) {
        return base::Status::InvalidArgument("byte array literal '" + std::string(t) +
                                             "' holds a non-hex digit");
      }
      v.data.push_back(static_cast<char>(hi * 16 + lo));
    }
    return v;
  }
  std::int64_t n = 0;
  const char* end = t.data() + t.size();
  // Parsing into 64 bits lets a value such as 3000000000 be read in full and then refused by the
  // 32-bit range check; numbers too big even for 64 bits are reported through ec further down.
  const auto [ptr, ec] = std::from_chars(t.data(), end, n);
  if (ptr == end && ec == std::errc() && t.front() != '+') {
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      return base::Status::InvalidArgument("integer literal '" + std::string(t) +
                                           "' does not fit 32 bits");
    }
    v.kind = Value::Kind::kI4;
    v.integer = static_cast<std::int32_t>(n);
    return v;
  }
  if (ec == std::errc::result_out_of_range) {
    return base::Status::InvalidArgument("integer literal '" + std::string(t) +
                                         "' does not fit 32 bits");
  }
  // Also reached by a number with trailing characters, such as 12abc or 1.5, because ptr then
  // stops short of end.
  return base::Status::InvalidArgument("not a value: '" + std::string(t) + "'");
}

std::string EscapeText(std::string_view text, bool in_literal) {
  std::string out;
  // The loop has no step of its own and relies on Next to move pos forward, for invalid input too.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = automation::utf8::Next(text, &pos);
    switch (cp) {
      case '\\':
        // Without in_literal a backslash stays single, so a backslash followed by 'n' prints the
        // same as a line feed.
        out += in_literal ? "\\\\" : "\\";
        continue;
      case '"':
        out += in_literal ? "\\\"" : "\"";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%04X}",
                    static_cast<unsigned>(cp == automation::utf8::kInvalid ? 0xFFFD : cp));
      out += buf;
    }
  }
  return out;
}

std::string FormatValue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kEmpty:
      return "empty";
    case Value::Kind::kI2:
    case Value::Kind::kI4:
      return std::to_string(v.integer);
    case Value::Kind::kR8: {
      char buf[64];
      // Writes the shortest digits that read back as the same double, so 2.0 prints as 2, which
      // ParseLiteral would take for a kI4.
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.real);
      return std::string(buf, ec == std::errc() ? end : buf);
    }
    case Value::Kind::kBool:
      return v.boolean ? "true" : "false";
    case Value::Kind::kText:
      return "\"" + EscapeText(v.data) + "\"";
    case Value::Kind::kBytes: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string out = "0x";
      // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative
      // and b >> 4 would index before the table.
      for (unsigned char b : v.data) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      return out;
    }
  }
  // Reached only if kind holds a value outside the enumeration.
  return "?";
}

}  // namespace tarvo::script
