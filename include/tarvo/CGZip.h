// CGZip: whole-buffer zlib compression (RFC 1950 streams) through zlib's
// one-shot compress/uncompress, working in place on the caller's data. Every
// member returns zlib's result code (0 success, -5 buffer too small, -4 out of
// memory, -3 damaged data). Text members use one byte per character (Latin-1;
// a character outside Latin-1 becomes "?"). Text is UTF-8 at this boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

// Enumeration of the class (its one member is named
// "Insufficient Buffer" in the type information).
enum CZErrors : std::int32_t { Insufficient_Buffer = -5 };

class CGZip {
 public:
  std::int32_t CompressData(std::vector<std::uint8_t>& TheData);
  std::int32_t CompressString(std::string& TheString);
  std::int32_t CompressStringToByte(const std::string& TheString,
                                    std::vector<std::uint8_t>& TheData);
  std::int32_t DecompressData(std::vector<std::uint8_t>& TheData, const std::int32_t& OrigSize);
  std::int32_t DecompressString(std::string& TheString, const std::int32_t& OrigSize);

  std::int32_t CompressedSize() const { return compressed_size_; }
  void CompressedSize(std::int32_t value) { compressed_size_ = value; }
  std::int32_t OriginalSize() const { return original_size_; }
  void OriginalSize(std::int32_t value) { original_size_ = value; }

  // Work-buffer capacity for n bytes: n * 0.01 + n + 12, rounded half to even.
  static std::int64_t Capacity(std::int64_t n);

 private:
  std::int32_t compressed_size_ = 0;
  std::int32_t original_size_ = 0;
};

}  // namespace tarvo
