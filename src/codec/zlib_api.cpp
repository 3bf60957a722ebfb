/*
 * Forwards one-shot compression and decompression to zlib, and lets CurrentZlib choose on each
 * call between an installed replacement and one shared default object.
 */
#include "codec/zlib_api.h"

#include "base/environment.h"

#include <zlib.h>

namespace tarvo::codec {

int ZlibApi::Compress(std::uint8_t* dest, unsigned long* dest_len, const std::uint8_t* source,
                      unsigned long source_len) const {
  uLongf len = *dest_len;
  const int code = ::compress(dest, &len, source, source_len);
  *dest_len = len;
  return code;
}

int ZlibApi::Uncompress(std::uint8_t* dest, unsigned long* dest_len, const std::uint8_t* source,
                        unsigned long source_len) const {
  uLongf len = *dest_len;
  const int code = ::uncompress(dest, &len, source, source_len);
  *dest_len = len;
  return code;
}

const ZlibApi& CurrentZlib() {
  static const ZlibApi real;
  const ZlibApi* installed = base::CurrentEnvironment().zlib;
  return installed != nullptr ? *installed : real;
}

}  // namespace tarvo::codec
