// The seam over zlib's one-shot functions (RFC 1950 streams). Production code
// goes through CurrentZlib(); a test derives from ZlibApi, overrides the call
// it wants to fail and installs it with SetZlib. Not thread-safe to swap while
// another thread compresses.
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

// The zlib in use (the real library unless replaced).
const ZlibApi& CurrentZlib();

// Replaces the zlib in use; nullptr restores the real one. The caller keeps the
// object alive while it is installed.
void SetZlib(const ZlibApi* zlib);

}  // namespace tarvo::codec
