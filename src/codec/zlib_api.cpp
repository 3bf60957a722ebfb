#include "codec/zlib_api.h"

#include <zlib.h>

namespace tarvo::codec {
namespace {

const ZlibApi* g_zlib = nullptr;

}  // namespace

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
  return g_zlib ? *g_zlib : real;
}

void SetZlib(const ZlibApi* zlib) { g_zlib = zlib; }

}  // namespace tarvo::codec
