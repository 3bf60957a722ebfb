// The seam over zlib's one-shot functions (RFC 1950 streams). Production code
// goes through CurrentZlib(); a test derives from ZlibApi, overrides the call
// it wants to fail and installs it in the environment (base/environment.h).
#pragma once

#include <cstdint>

namespace tarvo::codec {

class ZlibApi {
 public:
  virtual ~ZlibApi() = default;
  // zlib's compress(): dest_len holds the capacity on entry and the number of
  // bytes written on return. Returns zlib's code.
  virtual int Compress(std::uint8_t* dest, unsigned long* dest_len, const std::uint8_t* source,
                       unsigned long source_len) const;
  // zlib's uncompress(), same conventions.
  virtual int Uncompress(std::uint8_t* dest, unsigned long* dest_len, const std::uint8_t* source,
                         unsigned long source_len) const;
};

// The zlib of the environment (the real library unless one is installed).
const ZlibApi& CurrentZlib();

}  // namespace tarvo::codec
