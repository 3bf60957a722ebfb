// Payloads for tests: a zlib stream of bytes at a chosen level, its Base64
// text in lines of a chosen width and line end, and a payload source that
// hands out its text a few characters at a time and, when asked, fails after
// a number of characters, as a transport that breaks off would. Header-only.
#pragma once

#include "codec/base64_codec.h"
#include "codec/payload_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::testing {

inline std::string Zlib(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(len);
  return out;
}

// Base64 of bytes in lines of `width` characters ended by `eol` (one line
// for width 0).
inline std::string Base64Lines(std::string_view bytes, std::size_t width = 76,
                               std::string_view eol = "\r\n") {
  std::string flat;
  codec::EncodeBase64Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                            codec::kBase64Alphabet, 0, flat);
  if (width == 0) return flat;
  std::string text;
  for (std::size_t i = 0; i < flat.size(); i += width) {
    if (i > 0) text += eol;
    text += flat.substr(i, width);
  }
  return text;
}

class SteppedPayload final : public codec::PayloadSource {
 public:
  SteppedPayload(std::string text, std::size_t step, std::size_t fail_after = std::string::npos)
      : text_(std::move(text)), step_(step), fail_after_(fail_after) {}
  std::uint64_t size() const override { return text_.size(); }
  std::size_t Read(char* out, std::size_t n) override {
    if (at_ >= fail_after_) throw std::runtime_error("the answer broke off");
    const std::size_t k = std::min({n, step_, text_.size() - at_});
    text_.copy(out, k, at_);
    at_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t step_, fail_after_, at_ = 0;
};

}  // namespace tarvo::testing
