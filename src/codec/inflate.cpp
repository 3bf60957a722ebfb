#include "codec/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tarvo::codec {
namespace {

// Big enough that zlib's per-call cost (it copies the last 32 KiB of every
// call's output into its window) stays small, small enough to stay in the
// cache while the sink reads it.
constexpr std::size_t kChunk = 512 * 1024;

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (ready_) inflateEnd(&zs_);
  }
  int Init() {
    const int code = inflateInit(&zs_);
    ready_ = code == Z_OK;
    return code;
  }
  z_stream& zs() { return zs_; }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

}  // namespace

InflateStatus InflateBounded(const std::uint8_t* in, std::size_t n, std::uint64_t limit,
                             InflateSink& sink) {
  Stream stream;
  if (const int code = stream.Init(); code != Z_OK) {
    return code == Z_MEM_ERROR ? InflateStatus::kNoMemory : InflateStatus::kDataError;
  }
  z_stream& zs = stream.zs();
  const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  constexpr std::size_t kMaxIn = std::numeric_limits<uInt>::max();

  zs.next_in = const_cast<Bytef*>(in);
  std::size_t in_left = n;
  std::uint64_t total = 0;
  for (;;) {
    if (zs.avail_in == 0 && in_left > 0) {
      zs.avail_in = static_cast<uInt>(std::min(in_left, kMaxIn));
      in_left -= zs.avail_in;
    }
    // Room for one byte past the limit at most, so a stream that passes the
    // limit is caught right there.
    const std::uint64_t room = limit - total + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    zs.next_out = chunk.get();
    zs.avail_out = static_cast<uInt>(want);
    const int code = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = want - zs.avail_out;
    total += produced;
    if (total > limit) return InflateStatus::kTooLarge;
    if (produced > 0) sink.Write(chunk.get(), produced);
    if (code == Z_STREAM_END) return InflateStatus::kOk;
    if (code == Z_MEM_ERROR) return InflateStatus::kNoMemory;
    if (code == Z_BUF_ERROR) {
      // No progress: the input ran out before the stream ended.
      if (zs.avail_in == 0 && in_left == 0) return InflateStatus::kDataError;
      continue;
    }
    if (code != Z_OK) return InflateStatus::kDataError;
  }
}

}  // namespace tarvo::codec
