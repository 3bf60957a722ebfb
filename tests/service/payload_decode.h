// An independent decoder of the row-set payload for the service tests, so a
// fault shared by the service's encoder and the component's decoder cannot
// hide: its own Base64 decoder (RFC 4648, CR LF skipped), zlib's inflate, and
// its own UTF-16LE to UTF-8 conversion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::service_test {

// nullopt when any layer is malformed.
std::optional<std::string> DecodeBase64(std::string_view text);
std::optional<std::string> Inflate(std::string_view zlib_stream);
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes);
std::optional<std::string> DecodePayload(std::string_view payload);

}  // namespace tarvo::service_test
