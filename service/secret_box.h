// Values the service keeps protected at rest (attachment passwords): sealed
// with libsodium's secret box (XSalsa20-Poly1305) under the service's own key,
// a 32-byte key file of mode 0600 that the service creates on first use.
//
// Stored form: "tarvo-secretbox:" followed by the Base64 of a fresh nonce and
// the sealed value. Thread-safe once loaded (the key is read-only).
#pragma once

#include "base/status.h"

#include <sodium.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::service {

inline constexpr std::string_view kSealedPrefix = "tarvo-secretbox:";

class SecretBox {
 public:
  // Reads the key from path, or creates the file (mode 0600, new random key,
  // folders as needed) when it is missing; a file readable by others is set
  // back to 0600. Throws std::runtime_error naming the file: unreadable, not
  // exactly a key, cannot be created.
  static SecretBox FromKeyFile(const std::filesystem::path& path);
  // A box with the given key (tests).
  explicit SecretBox(const std::array<unsigned char, crypto_secretbox_KEYBYTES>& key) : key_(key) {}
  ~SecretBox() { sodium_memzero(key_.data(), key_.size()); }
  SecretBox(const SecretBox&) = default;

  // The stored form of value; "" stays "".
  std::string Seal(std::string_view value) const;
  // The value of a stored form. Fails (invalid argument) when it is not
  // sealed, (corruption) when it was sealed under another key or changed.
  base::Result<std::string> Open(std::string_view stored) const;
  static bool IsSealed(std::string_view stored) {
    return stored.substr(0, kSealedPrefix.size()) == kSealedPrefix;
  }

 private:
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key_;
};

// Where the key file is when none is given: beside a SQLite database
// ("<database>.key"); for a PostgreSQL database under
// $XDG_CONFIG_HOME/tarvo/report_service.key (XDG_CONFIG_HOME defaults to
// ~/.config).
std::filesystem::path DefaultKeyFile(const std::string& db_target, bool postgres);

}  // namespace tarvo::service
