#include "codec/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace tarvo::codec {
namespace {

// Big enough that zlib's per-call cost (it copies the last 32 KiB of every
// call's output into its window) stays small, small enough to stay in the
// cache while the sink reads it.
constexpr std::size_t kChunk = 512 * 1024;

// Row-set XML as UTF-16LE inflates to about ten times its zlib size; the
// first buffer allows for more, and pages never written cost no memory. The
// floor is small: a small answer's buffer comes from the heap, and a large
// block taken and given back for every small answer makes the heap grow and
// shrink (a system call and fresh pages) each time.
constexpr std::uint64_t kFirstGuessRatio = 16;
constexpr std::uint64_t kMinimumGuess = 4 * 1024;

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d) libdeflate_free_decompressor(d);
  }
};

}  // namespace

InflateStatus InflateWhole(const std::uint8_t* in, std::size_t n, std::uint64_t limit,
                           PageBuffer& out) {
  Decompressor dec;
  if (!dec.d) return InflateStatus::kNoMemory;
  std::uint64_t room =
      std::min(limit, std::max<std::uint64_t>(kMinimumGuess, kFirstGuessRatio * n));
  for (;;) {
    if (room > std::numeric_limits<std::size_t>::max()) return InflateStatus::kNoMemory;
    // The old content is of no use: a fresh block instead of a copy.
    out = PageBuffer();
    out = PageBuffer(static_cast<std::size_t>(room));
    std::size_t used_in = 0, produced = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(
        dec.d, in, n, out.data(), static_cast<std::size_t>(room), &used_in, &produced);
    if (r == LIBDEFLATE_SUCCESS) {
      out.SetSize(produced);
      return InflateStatus::kOk;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return InflateStatus::kDataError;
    if (room >= limit) return InflateStatus::kTooLarge;
    room = std::min(limit, room * 4);
  }
}

struct Inflater::State {
  z_stream zs{};
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  if (inflateInit(&state_->zs) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&state_->zs); }

void Inflater::SetInput(const std::uint8_t* in, std::size_t n) {
  constexpr std::size_t kMaxIn = std::numeric_limits<uInt>::max();
  state_->zs.next_in = const_cast<Bytef*>(in);
  state_->zs.avail_in = static_cast<uInt>(std::min(n, kMaxIn));
  in_left_ = n - state_->zs.avail_in;
}

bool Inflater::NeedsInput() const { return state_->zs.avail_in == 0 && in_left_ == 0; }

InflateStatus Inflater::Step(std::uint8_t* out, std::size_t room, std::size_t* produced,
                             bool* ended) {
  z_stream& zs = state_->zs;
  if (zs.avail_in == 0 && in_left_ > 0) SetInput(zs.next_in, in_left_);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room, std::numeric_limits<uInt>::max()));
  const uInt before = zs.avail_out;
  const int code = inflate(&zs, Z_NO_FLUSH);
  *produced = before - zs.avail_out;
  *ended = code == Z_STREAM_END;
  if (code == Z_OK || code == Z_STREAM_END || code == Z_BUF_ERROR) return InflateStatus::kOk;
  if (code == Z_MEM_ERROR) return InflateStatus::kNoMemory;
  return InflateStatus::kDataError;
}

InflateStatus InflateBounded(const std::uint8_t* in, std::size_t n, std::uint64_t limit,
                             InflateSink& sink) {
  Inflater inflater;
  inflater.SetInput(in, n);
  const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    // Room for one byte past the limit at most, so a stream that passes the
    // limit is caught right there.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - total + 1));
    std::size_t produced = 0;
    bool ended = false;
    const InflateStatus status = inflater.Step(chunk.get(), want, &produced, &ended);
    total += produced;
    if (total > limit) return InflateStatus::kTooLarge;
    if (status != InflateStatus::kOk) return status;
    if (produced > 0) sink.Write(chunk.get(), produced);
    if (ended) return InflateStatus::kOk;
    // No progress with all input used: the input ran out before the stream ended.
    if (produced == 0 && inflater.NeedsInput()) return InflateStatus::kDataError;
  }
}

}  // namespace tarvo::codec
