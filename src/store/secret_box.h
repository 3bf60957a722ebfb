// Protection of secret settings at rest (libsodium crypto_secretbox:
// XSalsa20-Poly1305). The key is 32 random bytes in a key file of this user,
// $XDG_CONFIG_HOME/tarvo/secret.key (default ~/.config/tarvo/secret.key), mode
// 0600 in a folder of mode 0700, created on first need; it is never kept in the
// install folder or the database. A protected value is the marker followed by
// Base64 (standard alphabet, padded) of nonce + sealed bytes, so a reader tells
// it from a value stored in clear.
#pragma once

#include "base/status.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::store {

inline constexpr std::string_view kProtectedMarker = "{tarvo-sb1}";

// Path of this user's key file; empty when neither XDG_CONFIG_HOME nor a home
// folder is known.
std::string SecretKeyPath();

// True when the stored text carries the marker.
bool IsProtectedValue(std::string_view stored);

// The protected form of clear; creates the key file when there is none.
// Fails when no key can be read or created.
base::Result<std::string> ProtectValue(std::string_view clear);

// The clear text of a protected value. Fails (never with the value in the
// message) when the key is missing or different, or the value is damaged.
base::Result<std::string> UnprotectValue(std::string_view stored);

}  // namespace tarvo::store
