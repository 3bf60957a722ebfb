// The error that an automation member raises to its caller: a number, a source
// (the raising member's tag) and a description, as automation clients expect.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvo::automation {

// Well-known automation error numbers.
inline constexpr std::int32_t kErrUnknownName = -2147352570;      // member name not found
inline constexpr std::int32_t kErrTypeMismatch = -2147352571;     // argument cannot be coerced
inline constexpr std::int32_t kErrBadParamCount = -2147352562;    // wrong number of arguments
inline constexpr std::int32_t kErrOverflow = -2147352566;         // coerced value out of range
inline constexpr std::int32_t kErrMemberNotFound = -2147352573;   // id/kind pair not found
inline constexpr std::int32_t kErrApplicationBase = -2147221504;  // application-defined errors
inline constexpr std::int32_t kErrFail = -2147467259;             // unexpected failure in a member
inline constexpr std::int32_t kErrInvalidArg = -2147024809;       // bad argument to an entry point
inline constexpr std::int32_t kErrClassNotRegistered = -2147221164;  // no such class
inline constexpr std::int32_t kErrRegistry = -2147220991;  // registry file not readable/writable

class AutomationError : public std::runtime_error {
 public:
  AutomationError(std::int32_t number, std::string source, std::string description)
      : std::runtime_error(description),
        number_(number),
        source_(std::move(source)),
        description_(std::move(description)) {}

  std::int32_t number() const noexcept { return number_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& description() const noexcept { return description_; }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
};

}  // namespace tarvo::automation
