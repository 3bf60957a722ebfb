// Bounded streaming inflate of one zlib stream (RFC 1950). The output goes to
// a sink piece by piece, so memory is whatever the sink keeps; the stream is
// refused as soon as its output would pass the limit, without inflating more.
// Bytes after the end of the stream are ignored, as zlib's uncompress does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::codec {

enum class InflateStatus {
  kOk,
  kDataError,  // not a zlib stream, damaged, truncated or needs a dictionary
  kTooLarge,   // the output would pass the limit
  kNoMemory,
};

class InflateSink {
 public:
  virtual ~InflateSink() = default;
  // Takes the next n inflated bytes (valid during the call only).
  virtual void Write(const std::uint8_t* p, std::size_t n) = 0;
};

// Inflates [in, in + n) into sink, accepting at most `limit` output bytes.
// On kTooLarge the sink has received at most `limit` bytes.
InflateStatus InflateBounded(const std::uint8_t* in, std::size_t n, std::uint64_t limit,
                             InflateSink& sink);

}  // namespace tarvo::codec
