// CBase64: the public Base64 class, a thin surface over the codec engine.
// Each member guards its body: a run-time failure (out of memory) is logged
// with its description and gives the empty result.

#include "tarvo/CBase64.h"

#include "base/log.h"
#include "codec/base64_codec.h"
#include "codec/text.h"

#include <exception>
#include <string>

namespace tarvo {
namespace {

void LogFailure(const char* member, const std::exception& e) noexcept {
  try {
    base::fWrite_Log(std::string("CBase64.") + member + ": " + e.what());
  } catch (...) {
  }
}

// Decoded bytes of str2Decode into a byte container; false for bad text.
template <class Bytes>
bool DecodeTo(const std::string& str2Decode, Bytes& bytes) {
  bytes.resize(codec::Base64DecodeCapacity(str2Decode.size()));
  const auto n = codec::DecodeBase64Into(str2Decode, reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (!n) {
    bytes.clear();
    return false;
  }
  bytes.resize(*n);
  return true;
}

}  // namespace

CBase64::CBase64() {
  for (int i = 0; i < 64; ++i) encoding_table_[i] = codec::kBase64Alphabet[i];
}

std::string CBase64::DecodeBase64String(const std::string& str2Decode) const {
  try {
    std::string bytes;
    if (!DecodeTo(str2Decode, bytes)) return {};
    return codec::Latin1ToUtf8(bytes);
  } catch (const std::exception& e) {
    LogFailure("DecodeBase64String", e);
    return {};
  }
}

std::string CBase64::DecodeBase64StringUnicode(const std::string& str2Decode) const {
  try {
    std::string bytes;
    if (!DecodeTo(str2Decode, bytes)) return {};
    return codec::Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  } catch (const std::exception& e) {
    LogFailure("DecodeBase64StringUnicode", e);
    return {};
  }
}

std::vector<std::uint8_t> CBase64::DecodeBase64Byte(const std::string& str2Decode) const {
  try {
    std::vector<std::uint8_t> bytes;
    DecodeTo(str2Decode, bytes);
    return bytes;
  } catch (const std::exception& e) {
    LogFailure("DecodeBase64Byte", e);
    return {};
  }
}

std::string CBase64::EncodeBase64Byte(const std::vector<std::uint8_t>& sValue) const {
  try {
    std::string text;
    codec::EncodeBase64Append(sValue.data(), sValue.size(), encoding_table_, 0, text);
    return text;
  } catch (const std::exception& e) {
    LogFailure("EncodeBase64Byte", e);
    return {};
  }
}

}  // namespace tarvo
