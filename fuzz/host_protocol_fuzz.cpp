// Fuzz target for the sheet-host protocol as the client reads it: the length
// prefix, the body split into fields, and the variants read from every field
// pair. Fields that decode must encode to a frame that decodes to them again.
#include "excel/host_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace protocol = tarvo::excel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 4) (void)protocol::DecodeLength(data);
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const auto fields = protocol::DecodeBody(body);
  if (!fields) return 0;
  for (std::size_t at = 0; at < fields->size(); ++at) (void)protocol::ReadVariant(*fields, at);

  const auto encoded = protocol::EncodeFrame(*fields);
  if (!encoded) {
    // Only a body over the protocol's limit may be refused.
    if (size <= protocol::kMaxBody) std::abort();
    return 0;
  }
  const std::string& frame = *encoded;
  if (frame.size() < 4) std::abort();
  const auto length = protocol::DecodeLength(reinterpret_cast<const unsigned char*>(frame.data()));
  if (length != frame.size() - 4) std::abort();
  const auto again = protocol::DecodeBody(std::string_view(frame).substr(4));
  if (!again || *again != *fields) std::abort();
  return 0;
}
