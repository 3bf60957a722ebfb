#include "codec/payload_stream.h"

#include "codec/base64_codec.h"
#include "base/log.h"
#include "tarvo/CGZip.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarvo::codec {
namespace {

// Text read per step; its bytes inflate to a few hundred KiB of output.
constexpr std::size_t kTextChunk = 64 * 1024;
// Inflated bytes per inflate call: large enough that zlib's copy of the last
// 32 KiB of every call's output into its window stays a small share.
constexpr std::size_t kOutChunk = 256 * 1024;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The bound on the inflated size for a payload of n decoded bytes.
std::uint64_t Bound(std::uint64_t n) {
  return static_cast<std::uint64_t>(CGZip::Capacity(static_cast<std::int64_t>(n) * 1000));
}

class ViewSource : public PayloadSource {
 public:
  explicit ViewSource(std::string_view text) : text_(text) {}
  std::uint64_t size() const override { return text_.size(); }
  std::size_t Read(char* out, std::size_t n) override {
    const std::size_t k = text_.copy(out, n, at_);
    at_ += k;
    return k;
  }

 protected:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Owns the text it reads.
class StringSource final : public ViewSource {
 public:
  explicit StringSource(std::string text) : ViewSource({}), owned_(std::move(text)) {
    text_ = owned_;
  }

 private:
  std::string owned_;
};

}  // namespace

std::unique_ptr<PayloadSource> StringPayload(std::string text) {
  return std::make_unique<StringSource>(std::move(text));
}

std::unique_ptr<PayloadSource> ViewPayload(std::string_view text) {
  return std::make_unique<ViewSource>(text);
}

PayloadDecoder::PayloadDecoder(PayloadSource& source)
    : source_(source), text_(2 * kTextChunk), bytes_(Base64DecodeCapacity(2 * kTextChunk)),
      out_(kOutChunk) {
  // Four characters give at most three bytes.
  upper_limit_ = Bound((source_.size() + 3) / 4 * 3);
}

PayloadDecoder::~PayloadDecoder() = default;

bool PayloadDecoder::DecodeMore() {
  if (source_done_ || failed_base64_) return false;
  std::size_t len = carry_;
  while (len < carry_ + kTextChunk) {
    const std::size_t got = source_.Read(text_.data() + len, carry_ + kTextChunk - len);
    if (got == 0) {
      source_done_ = true;
      break;
    }
    len += got;
  }
  // Groups of four characters (line breaks not counted) must not be split
  // between two steps, and a step that starts at the beginning of a line
  // keeps the decoder on its whole-line path: cut after the last line break,
  // then back to a whole number of groups. The last step takes the rest.
  std::size_t cut = len;
  if (!source_done_) {
    const char* const begin = text_.data();
    const auto rbegin = std::make_reverse_iterator(begin + len);
    const auto rend = std::make_reverse_iterator(begin);
    auto lf = std::find(rbegin, rend, '\n');
    if (lf == rend) lf = std::find(rbegin, rend, '\r');
    if (lf != rend) cut = static_cast<std::size_t>(lf.base() - begin);
    const std::size_t breaks =
        static_cast<std::size_t>(std::count_if(begin, begin + cut, IsLineBreak));
    for (std::size_t r = (cut - breaks) % 4; r > 0; --cut) {
      if (!IsLineBreak(text_[cut - 1])) --r;
    }
  }
  const auto n = DecodeBase64Into(std::string_view(text_.data(), cut), bytes_.data());
  if (!n) {
    failed_base64_ = true;
    return false;
  }
  decoded_ += *n;
  carry_ = len - cut;
  std::memmove(text_.data(), text_.data() + cut, carry_);
  inflater_.SetInput(bytes_.data(), *n);
  return true;
}

void PayloadDecoder::DecodeRest() {
  while (DecodeMore()) {
  }
}

PayloadDecoder::Status PayloadDecoder::Fail(Status status) {
  if (status == Status::kUnzipError && (failed_base64_ || decoded_ == 0)) {
    status = Status::kNotBase64;
  }
  base::fWrite_Log(status == Status::kNotBase64 ? "fUnZip_Rst: the payload is not Base64 text"
                                                : "Unzip Error");
  final_ = status;
  return status;
}

PayloadDecoder::Status PayloadDecoder::Next(std::string_view* piece) {
  if (final_ != Status::kText) return final_;
  while (!stream_done_) {
    if (inflater_.NeedsInput() && !DecodeMore()) {
      // The text ended (or stopped being Base64) before the stream did.
      DecodeRest();
      return Fail(Status::kUnzipError);
    }
    // Room for one byte past the bound at most, so a stream that passes it
    // is caught right there.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kOutChunk, upper_limit_ - inflated_ + 1));
    std::size_t produced = 0;
    const InflateStatus status = inflater_.Step(out_.data(), want, &produced, &stream_done_);
    inflated_ += produced;
    if (status == InflateStatus::kNoMemory) throw std::bad_alloc();
    if (inflated_ > upper_limit_ || status != InflateStatus::kOk) {
      DecodeRest();
      return Fail(Status::kUnzipError);
    }
    if (produced > 0) {
      utf8_.clear();
      utf16_.Feed(out_.data(), produced, utf8_);
      if (!utf8_.empty()) {
        *piece = utf8_;
        return Status::kText;
      }
    }
  }
  DecodeRest();
  if (failed_base64_ || inflated_ > Bound(decoded_)) return Fail(Status::kUnzipError);
  utf8_.clear();
  utf16_.Finish(utf8_);
  final_ = Status::kEnd;
  if (utf8_.empty()) return Status::kEnd;
  *piece = utf8_;
  return Status::kText;
}

}  // namespace tarvo::codec
