// Zipped row-set payloads: fUnZip_Rst decodes the service's answer in one
// pass per layer: Base64 into an unfilled buffer, a bounded inflate of the
// whole stream (libdeflate; a stream that inflates past the bound is refused
// without holding more than the bound), then UTF-16LE to UTF-8. Each buffer is
// released as soon as the next layer is made.

#include "codec/payload.h"

#include "base/log.h"
#include "codec/base64_codec.h"
#include "codec/byte_buffer.h"
#include "codec/inflate.h"
#include "codec/rowset.h"
#include "codec/text.h"
#include "codec/zlib_api.h"
#include "tarvo/CGZip.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <string>

namespace tarvo::codec {
namespace {

constexpr std::size_t kPayloadLineLength = 76;

}  // namespace

std::string fUnZip_Rst(const std::string& sZip) {
  if (sZip.empty()) return {};
  try {
    ByteBuffer bytes(Base64DecodeCapacity(sZip.size()));
    const auto n = DecodeBase64Into(sZip, bytes.data());
    if (!n || *n == 0) {
      base::fWrite_Log("fUnZip_Rst: the payload is not Base64 text");
      return {};
    }
    // The inflated size is not carried; it is taken to be at most 1000 times
    // the compressed size, with the zlib wrapper's capacity rule on top.
    const auto limit =
        static_cast<std::uint64_t>(CGZip::Capacity(static_cast<std::int64_t>(*n) * 1000));

    PageBuffer utf16;
    const InflateStatus status = InflateWhole(bytes.data(), *n, limit, utf16);
    if (status == InflateStatus::kNoMemory) throw std::bad_alloc();
    if (status != InflateStatus::kOk) {
      base::fWrite_Log("Unzip Error");
      return {};
    }
    bytes = ByteBuffer();
    // Room for ASCII text and one piece of the decoder's working margin; a
    // small text gets its worst case instead (3 bytes a unit), which is less,
    // so small answers do not take and give back a 64 KiB block each.
    std::string xml;
    xml.reserve(std::min(utf16.size() / 2 + 64 * 1024, utf16.size() / 2 * 3 + 8));
    Utf16LeDecoder decoder;
    const std::size_t step = utf16.release_step();
    for (std::size_t at = 0; at < utf16.size(); at += step) {
      const std::size_t k = std::min(step, utf16.size() - at);
      decoder.Feed(utf16.data() + at, k, xml);
      // The UTF-16 text already turned into UTF-8 is of no more use.
      utf16.Release(at, at + k);
    }
    decoder.Finish(xml);
    return xml;
  } catch (const std::exception& e) {
    base::fWrite_Log(std::string("fUnZip_Rst: ") + e.what());
    return {};
  }
}

std::string EncodeRowSetPayload(std::string_view xml_utf8) {
  const std::string utf16 = Utf8ToUtf16Le(xml_utf8);
  ByteBuffer zipped(compressBound(utf16.size()));
  unsigned long len = zipped.capacity();
  const int code = CurrentZlib().Compress(
      zipped.data(), &len, reinterpret_cast<const std::uint8_t*>(utf16.data()), utf16.size());
  if (code != Z_OK) return {};
  std::string text;
  EncodeBase64Append(zipped.data(), len, kBase64Alphabet, kPayloadLineLength, text);
  return text;
}

}  // namespace tarvo::codec
