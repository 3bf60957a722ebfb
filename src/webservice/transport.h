// The HTTP transport seam of the web-service client: one synchronous POST of
// an envelope to an endpoint, answering the response body whatever the HTTP
// status. Failures carry the error numbers that automation callers test for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::webservice {

// Error numbers of transport failures.
inline constexpr std::int32_t kErrInternal = -2147012892;  // any other failure
inline constexpr std::int32_t kErrTimeout = -2147012894;
inline constexpr std::int32_t kErrInvalidUrl = -2147012891;  // the empty URL included
inline constexpr std::int32_t kErrUnrecognizedScheme = -2147012890;
inline constexpr std::int32_t kErrNameNotResolved = -2147012889;
inline constexpr std::int32_t kErrCannotConnect = -2147012867;
inline constexpr std::int32_t kErrConnectionAborted = -2147012866;  // aborted or reset
inline constexpr std::int32_t kErrSecureFailure = -2147012721;      // TLS handshake/certificate
inline constexpr std::int32_t kErrCancelled = -2147012879;          // abandoned by the call watch

struct TransportFailure {
  std::int32_t number = kErrInternal;
  std::string description;  // plain English; never holds the request body
};

struct PostResult {
  std::string body;                         // the response body on success
  std::optional<TransportFailure> failure;  // set when no response was read
  bool ok() const { return !failure.has_value(); }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // POSTs `envelope` to `url` with the SOAP request headers and waits for the
  // whole response.
  [[nodiscard]] virtual PostResult Post(const std::string& url, const std::string& envelope) = 0;
};

}  // namespace tarvo::webservice
