// CGZip: the public zlib wrapper. Each member makes one work buffer sized
// by the capacity rule (not zero-filled: zlib writes before anyone reads),
// makes one zlib call through the zlib seam and copies the result into the
// caller's data in place. A size outside the 32-bit range, and no memory for
// the work buffer (std::bad_alloc, caught by each member's guard), are logged
// with their description and reported as Z_MEM_ERROR, the caller's data left
// untouched.

#include "tarvo/CGZip.h"

#include "base/log.h"
#include "base/status.h"
#include "codec/byte_buffer.h"
#include "codec/text.h"
#include "codec/zlib_api.h"

#include <zlib.h>

#include <cmath>
#include <limits>
#include <new>
#include <string>

namespace tarvo {
namespace {

// Work buffer for a capacity that may come out negative (from a negative
// expected size): such a buffer holds nothing, and zlib reports it too small.
codec::ByteBuffer WorkBuffer(std::int64_t capacity) {
  return codec::ByteBuffer(capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
}

base::Result<std::int32_t> Size32(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return base::Status::InvalidArgument("input of " + std::to_string(n) +
                                         " bytes exceeds the 32-bit size range");
  }
  return static_cast<std::int32_t>(n);
}

std::int32_t Failed(const char* member, const char* what) noexcept {
  try {
    base::fWrite_Log(std::string("CGZip.") + member + ": " + what);
  } catch (...) {
  }
  return Z_MEM_ERROR;
}

std::int32_t Failed(const char* member, const base::Status& failure) noexcept {
  return Failed(member, failure.message().c_str());
}

// Compresses n bytes at p; on return *out_len holds zlib's destLen.
codec::ByteBuffer CompressBytes(const std::uint8_t* p, std::size_t n, int& code,
                                unsigned long& out_len) {
  codec::ByteBuffer work = WorkBuffer(CGZip::Capacity(static_cast<std::int64_t>(n)));
  out_len = work.capacity();
  code = codec::CurrentZlib().Compress(work.data(), &out_len, p, n);
  return work;
}

codec::ByteBuffer UncompressBytes(const std::uint8_t* p, std::size_t n, std::int32_t orig_size,
                                  int& code, unsigned long& out_len) {
  const std::int64_t capacity = CGZip::Capacity(orig_size);
  if (capacity <= 0) {
    // A negative expected size leaves no room at all. zlib reads a zero
    // capacity as "detect an incomplete stream", so ask with one byte and
    // report anything that inflates to a byte or more as too big.
    codec::ByteBuffer probe(1);
    out_len = 1;
    code = codec::CurrentZlib().Uncompress(probe.data(), &out_len, p, n);
    if ((code == Z_OK && out_len > 0) || code == Z_BUF_ERROR) code = Z_BUF_ERROR;
    out_len = 0;
    return probe;
  }
  codec::ByteBuffer work = WorkBuffer(capacity);
  out_len = work.capacity();
  code = codec::CurrentZlib().Uncompress(work.data(), &out_len, p, n);
  return work;
}

// The two byte-array compressions: OriginalSize is the input size, the
// data is replaced by what zlib wrote, CompressedSize is set on success only.
// The input may be the data itself; it is read before the data is replaced.
base::Result<std::int32_t> CompressToBytes(CGZip& gz, const std::uint8_t* p, std::size_t n,
                                           std::vector<std::uint8_t>& TheData) {
  const base::Result<std::int32_t> original = Size32(n);
  if (!original) return original.status();
  gz.OriginalSize(*original);
  int code;
  unsigned long len;
  codec::ByteBuffer work = CompressBytes(p, n, code, len);
  const base::Result<std::int32_t> compressed = Size32(len);
  if (!compressed) return compressed.status();
  TheData.assign(work.data(), work.data() + len);
  if (code == Z_OK) gz.CompressedSize(*compressed);
  return code;
}

}  // namespace

std::int64_t CGZip::Capacity(std::int64_t n) {
  const double x = static_cast<double>(n) * 0.01 + static_cast<double>(n) + 12;
  // Round half to even, independent of the floating-point rounding mode.
  const double floor = std::floor(x);
  const double frac = x - floor;
  double r = floor;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(floor, 2.0) != 0.0)) r += 1;
  return static_cast<std::int64_t>(r);
}

std::int32_t CGZip::CompressData(std::vector<std::uint8_t>& TheData) {
  try {
    const base::Result<std::int32_t> code =
        CompressToBytes(*this, TheData.data(), TheData.size(), TheData);
    return code ? *code : Failed("CompressData", code.status());
  } catch (const std::exception& e) {
    return Failed("CompressData", e.what());
  }
}

std::int32_t CGZip::CompressString(std::string& TheString) {
  try {
    const std::string bytes = codec::Utf8ToLatin1(TheString);
    const base::Result<std::int32_t> original = Size32(bytes.size());
    if (!original) return Failed("CompressString", original.status());
    original_size_ = *original;
    int code;
    unsigned long len;
    codec::ByteBuffer work =
        CompressBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), code, len);
    const base::Result<std::int32_t> compressed = Size32(len);
    if (!compressed) return Failed("CompressString", compressed.status());
    TheString =
        codec::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(work.data()), len));
    compressed_size_ = *compressed;
    return code;
  } catch (const std::exception& e) {
    return Failed("CompressString", e.what());
  }
}

std::int32_t CGZip::CompressStringToByte(const std::string& TheString,
                                         std::vector<std::uint8_t>& TheData) {
  try {
    const std::string bytes = codec::Utf8ToLatin1(TheString);
    const base::Result<std::int32_t> code = CompressToBytes(
        *this, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), TheData);
    return code ? *code : Failed("CompressStringToByte", code.status());
  } catch (const std::exception& e) {
    return Failed("CompressStringToByte", e.what());
  }
}

std::int32_t CGZip::DecompressData(std::vector<std::uint8_t>& TheData,
                                   const std::int32_t& OrigSize) {
  try {
    int code;
    unsigned long len;
    codec::ByteBuffer work = UncompressBytes(TheData.data(), TheData.size(), OrigSize, code, len);
    TheData.assign(work.data(), work.data() + len);
    if (code == Z_OK) compressed_size_ = original_size_ = 0;
    return code;
  } catch (const std::exception& e) {
    return Failed("DecompressData", e.what());
  }
}

std::int32_t CGZip::DecompressString(std::string& TheString, const std::int32_t& OrigSize) {
  try {
    const std::string bytes = codec::Utf8ToLatin1(TheString);
    int code;
    unsigned long len;
    codec::ByteBuffer work = UncompressBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size(), OrigSize, code, len);
    TheString =
        codec::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(work.data()), len));
    if (code == Z_OK) compressed_size_ = original_size_ = 0;
    return code;
  } catch (const std::exception& e) {
    return Failed("DecompressString", e.what());
  }
}

}  // namespace tarvo
