// Bounded inflate of one zlib stream (RFC 1950), in two forms:
//  - InflateWhole: the whole output in one buffer, through libdeflate, which
//    inflates about three times faster than zlib but cannot stop half-way;
//  - Inflater / InflateBounded: zlib's streaming inflate, the output handed
//    on piece by piece, for callers that must not hold the whole output.
// Both refuse a stream as soon as its output would pass the limit, never
// hold more than the limit, and ignore bytes after the end of the stream,
// as zlib's uncompress does. Not thread-safe per object.
#pragma once

#include "codec/page_buffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvo::codec {

enum class InflateStatus {
  kOk,
  kDataError,  // not a zlib stream, damaged, truncated or needs a dictionary
  kTooLarge,   // the output would pass the limit
  kNoMemory,
};

// Inflates [in, in + n) into out (its size set to the output's), accepting at
// most `limit` output bytes. The buffer starts at a guess and grows (each time
// inflating again) up to the limit. On failure out's content is undefined.
InflateStatus InflateWhole(const std::uint8_t* in, std::size_t n, std::uint64_t limit,
                           PageBuffer& out);

// zlib's inflate, fed and drained by the caller.
class Inflater {
 public:
  Inflater();  // throws std::bad_alloc when zlib has no memory
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The next input, which must stay valid until it is used up.
  void SetInput(const std::uint8_t* in, std::size_t n);
  // True when the input given so far is used up.
  bool NeedsInput() const;
  // Inflates into [out, out + room); *produced bytes were written. kOk also
  // when more input is needed; *ended is set at the end of the stream.
  InflateStatus Step(std::uint8_t* out, std::size_t room, std::size_t* produced, bool* ended);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::size_t in_left_ = 0;  // input beyond what zlib has been handed (over 4 GiB)
};

class InflateSink {
 public:
  virtual ~InflateSink() = default;
  // Takes the next n inflated bytes (valid during the call only).
  virtual void Write(const std::uint8_t* p, std::size_t n) = 0;
};

// Inflates [in, in + n) into sink through an Inflater, accepting at most
// `limit` output bytes. On kTooLarge the sink has received at most `limit`
// bytes.
InflateStatus InflateBounded(const std::uint8_t* in, std::size_t n, std::uint64_t limit,
                             InflateSink& sink);

}  // namespace tarvo::codec
