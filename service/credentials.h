// The service password and the check of the credentials that operations carry
// (the user element must be "1" and sPassword must equal the password). The
// password is read from the environment variable TARVO_SERVICE_PASSWORD or
// from a file, never from the command line, and is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::service {

inline constexpr std::string_view kPasswordEnvironmentVariable = "TARVO_SERVICE_PASSWORD";

// Reads the first line of path (a trailing CR LF or LF dropped). Throws
// std::runtime_error when the file cannot be read or the line is empty.
std::string ReadPasswordFile(const std::string& path);

// The password from the environment, or nullopt when unset or empty. The
// variable is removed from the environment afterwards.
std::optional<std::string> TakePasswordFromEnvironment();

class CredentialCheck {
 public:
  // nullopt: no password is configured and every operation with credentials
  // is refused.
  explicit CredentialCheck(std::optional<std::string> password) : password_(std::move(password)) {}

  bool configured() const { return password_.has_value(); }
  // True when user is "1" and password equals the configured one; the
  // comparison takes the same time wherever the texts differ.
  bool Accepts(std::string_view user, std::string_view password) const;

 private:
  std::optional<std::string> password_;
};

}  // namespace tarvo::service
