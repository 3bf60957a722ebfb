/*
 * Gets the service password from a file or the environment and checks given credentials against
 * it. Both readers return the password as a string; CredentialCheck holds an optional one and
 * refuses every user and password while it holds none.
 */
#include "service/credentials.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarvo::service {

std::string ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the password file '" + path + "'");
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error("the password file '" + path + "' is empty");
  return line;
}

std::optional<std::string> TakePasswordFromEnvironment() {
  const char* value = std::getenv(std::string(kPasswordEnvironmentVariable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  std::string password = value;
  unsetenv(std::string(kPasswordEnvironmentVariable).c_str());
  return password;
}

bool CredentialCheck::Accepts(std::string_view user, std::string_view password) const {
  if (!password_) return false;
  // Compare fixed-size digests so neither the content nor the length of the
  // password shows in the time taken.
  unsigned char expected[crypto_generichash_BYTES];
  unsigned char given[crypto_generichash_BYTES];
  crypto_generichash(expected, sizeof expected,
                     reinterpret_cast<const unsigned char*>(password_->data()), password_->size(),
                     nullptr, 0);
  crypto_generichash(given, sizeof given, reinterpret_cast<const unsigned char*>(password.data()),
                     password.size(), nullptr, 0);
  // The digests are compared whatever the user is, so a wrong user does not end the check sooner.
  const bool password_ok = sodium_memcmp(expected, given, sizeof expected) == 0;
  return password_ok && user == "1";
}

}  // namespace tarvo::service
