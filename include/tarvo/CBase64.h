// CBase64: Base64 text (RFC 4648 alphabet, "=" padding) to bytes or text, and
// bytes to Base64 text. CR and LF in the input are ignored; any other character
// outside the alphabet gives the empty result. Members never throw.
// Text is UTF-8 at this boundary: DecodeBase64String reads each decoded byte as
// one Latin-1 character, DecodeBase64StringUnicode reads the bytes as UTF-16LE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

class CBase64 {
 public:
  CBase64();

  // Decoded bytes read one byte per character (Latin-1), returned as UTF-8.
  std::string DecodeBase64String(const std::string& str2Decode) const;
  // Decoded bytes read as UTF-16LE code units (an odd last byte is dropped),
  // returned as UTF-8.
  std::string DecodeBase64StringUnicode(const std::string& str2Decode) const;
  // Decoded bytes; empty for bad input.
  std::vector<std::uint8_t> DecodeBase64Byte(const std::string& str2Decode) const;
  // Padded Base64 text on one line.
  std::string EncodeBase64Byte(const std::vector<std::uint8_t>& sValue) const;

 private:
  char encoding_table_[64];
};

}  // namespace tarvo
