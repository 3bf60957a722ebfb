/*
 * Packs lists of byte strings into length-prefixed frames, unpacks them again, and carries
 * variants as pairs of such strings. A sender adds values with AppendVariant and passes the
 * finished list to EncodeFrame. A receiver takes the size from DecodeLength, gives the body to
 * DecodeBody and picks values out with ReadVariant. Nothing is kept between calls.
 */
#include "excel/host_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarvo::excel::protocol {
namespace {

// Shifting puts the high byte first whatever the machine's byte order: 300 goes out as 00 00 01
// 2c.
void PutLength(std::string& out, std::uint32_t n) {
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
}

template <typename T>
std::optional<T> ParseInteger(const std::string& s) {
  T v{};
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  // The whole string must be the number: "12x" stops before the end, and "40000" read as 16 bits
  // reports out of range.
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

base::Result<std::string> EncodeFrame(const Fields& fields) {
  std::size_t body = 0;
  for (const auto& f : fields) body += 4 + f.size();
  // Checked before any narrowing: no field is longer than the body, so below this limit each cast
  // to 32 bits keeps its value. Fields "ok" and "1" give a body of 6 + 5 = 11 bytes.
  if (body > kMaxBody) {
    return base::Status::InvalidArgument("message too large for the sheet host protocol");
  }
  std::string out;
  out.reserve(4 + body);
  PutLength(out, static_cast<std::uint32_t>(body));
  for (const auto& f : fields) {
    PutLength(out, static_cast<std::uint32_t>(f.size()));
    out.append(f);
  }
  return out;
}

std::uint32_t DecodeLength(const unsigned char h[4]) {
  return (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
         std::uint32_t{h[3]};
}

base::Result<Fields> DecodeBody(std::string_view body) {
  Fields fields;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4) {
      return base::Status::Corruption("a field length of the sheet host message is cut short");
    }
    const std::uint32_t n = DecodeLength(reinterpret_cast<const unsigned char*>(body.data() + at));
    at += 4;
    // Compared with the bytes left, not as at + n, so a huge length cannot wrap round. A length of
    // 0 is a valid empty field.
    if (n > body.size() - at) {
      return base::Status::Corruption("a field of the sheet host message runs past its end");
    }
    fields.emplace_back(body.substr(at, n));
    at += n;
  }
  return fields;
}

base::Status AppendVariant(Fields& fields, const automation::Variant& value) {
  using automation::VarType;
  switch (value.type()) {
    case VarType::kEmpty:
      fields.emplace_back("empty");
      fields.emplace_back();
      return {};
    case VarType::kI2:
      fields.emplace_back("i2");
      fields.push_back(std::to_string(value.i2()));
      return {};
    case VarType::kI4:
      fields.emplace_back("i4");
      fields.push_back(std::to_string(value.i4()));
      return {};
    case VarType::kR8: {
      char buf[40];
      // 17 significant digits bring a finite double back exactly; 0.1 travels as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", value.r8());
      fields.emplace_back("r8");
      fields.emplace_back(buf);
      return {};
    }
    case VarType::kBool:
      fields.emplace_back("bool");
      fields.emplace_back(value.boolean() ? "true" : "false");
      return {};
    case VarType::kText:
      fields.emplace_back("text");
      fields.push_back(value.text());
      return {};
    default:
      return base::Status::InvalidArgument(
          "a value of this kind cannot be passed to or from the sheet host");
  }
}

base::Result<automation::Variant> ReadVariant(const Fields& fields, std::size_t at) {
  using automation::Variant;
  // Fields after the pair are ignored, so a caller can step through several variants by adding 2
  // to at.
  if (fields.size() < at + 2) return base::Status::Corruption("the sheet host sent no value");
  const std::string& tag = fields[at];
  const std::string& text = fields[at + 1];
  const auto malformed = [&] {
    return base::Status::Corruption("the sheet host sent a malformed " + tag + " value");
  };
  if (tag == "empty") {
    if (!text.empty()) return malformed();
    return Variant();
  }
  if (tag == "i2") {
    auto v = ParseInteger<std::int16_t>(text);
    if (!v) return malformed();
    return Variant::I2(*v);
  }
  if (tag == "i4") {
    auto v = ParseInteger<std::int32_t>(text);
    if (!v) return malformed();
    return Variant::I4(*v);
  }
  if (tag == "r8") {
    // strtod consumes nothing from an empty string, which would pass the end check below and read
    // as 0.
    if (text.empty()) return malformed();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return malformed();
    return Variant::R8(v);
  }
  if (tag == "bool") {
    if (text == "true") return Variant::Bool(true);
    if (text == "false") return Variant::Bool(false);
    return malformed();
  }
  if (tag == "text") return Variant::Text(text);
  return base::Status::Corruption("the sheet host sent a value of unknown kind");
}

}  // namespace tarvo::excel::protocol
