// The automation variant: the value type of every argument and result that
// crosses the automation boundary, and of the public members that take or give
// any kind. Text is UTF-8; byte arrays start at index 0. Coercion between the
// kinds lives in the automation layer (src/automation/coerce.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::automation {

// Numbering follows the automation variant tags, so type information reads
// naturally (2 = 16-bit integer, 8 = text, ...). kVariant is only used in type
// information, for an argument or result that accepts any kind.
enum class VarType : std::uint16_t {
  kEmpty = 0,
  kI2 = 2,
  kI4 = 3,
  kR8 = 5,
  kText = 8,
  kBool = 11,
  kVariant = 12,
  kBytes = 0x2011,
};

// Name of a kind in type information and messages.
inline const char* TypeName(VarType type) {
  switch (type) {
    case VarType::kEmpty:
      return "none";
    case VarType::kI2:
      return "i2";
    case VarType::kI4:
      return "i4";
    case VarType::kR8:
      return "r8";
    case VarType::kText:
      return "text";
    case VarType::kBool:
      return "bool";
    case VarType::kVariant:
      return "variant";
    case VarType::kBytes:
      return "bytes";
  }
  return "unknown";
}

// Automation booleans: true is -1, false is 0.
inline constexpr std::int16_t kVariantTrue = -1;
inline constexpr std::int16_t kVariantFalse = 0;

using Bytes = std::vector<std::uint8_t>;

class Variant {
 public:
  Variant() = default;  // empty

  static Variant I2(std::int16_t v) { return Variant(Storage(std::in_place_index<1>, v)); }
  static Variant I4(std::int32_t v) { return Variant(Storage(std::in_place_index<2>, v)); }
  static Variant R8(double v) { return Variant(Storage(std::in_place_index<3>, v)); }
  static Variant Bool(bool v) { return Variant(Storage(std::in_place_index<4>, v)); }
  static Variant Text(std::string v) {
    return Variant(Storage(std::in_place_index<5>, std::move(v)));
  }
  static Variant FromBytes(Bytes v) {
    return Variant(Storage(std::in_place_index<6>, std::move(v)));
  }

  VarType type() const noexcept {
    static constexpr VarType kTypes[] = {VarType::kEmpty, VarType::kI2,   VarType::kI4,
                                         VarType::kR8,    VarType::kBool, VarType::kText,
                                         VarType::kBytes};
    return kTypes[v_.index()];
  }
  bool is_empty() const noexcept { return v_.index() == 0; }

  // Accessors for the held kind; calling one for another kind throws
  // std::bad_variant_access (use coerce.h to convert).
  std::int16_t i2() const { return std::get<1>(v_); }
  std::int32_t i4() const { return std::get<2>(v_); }
  double r8() const { return std::get<3>(v_); }
  bool boolean() const { return std::get<4>(v_); }
  const std::string& text() const { return std::get<5>(v_); }
  std::string& text() { return std::get<5>(v_); }
  const Bytes& bytes() const { return std::get<6>(v_); }
  Bytes& bytes() { return std::get<6>(v_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  using Storage =
      std::variant<std::monostate, std::int16_t, std::int32_t, double, bool, std::string, Bytes>;
  explicit Variant(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

}  // namespace tarvo::automation
