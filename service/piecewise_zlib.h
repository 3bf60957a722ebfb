// A zlib stream (RFC 1950) of a long text compressed in pieces on a small
// pool of threads the process shares, while the text is still being written.
// Each piece is a raw deflate run (RFC 1951) primed with the last 32 KiB of
// the piece before it and ended with a sync flush, so the pieces joined in
// order are one deflate stream; the last one ends it. The Adler-32 of the
// whole text is combined from those of the pieces.
//
// A writer is used by one thread, which keeps the pieces' buffers for its next
// writer; the pool serves a fixed number of writers at a time (TryStart).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tarvo::service {

// zlib's level 3: its output on row sets about 12% larger than at zlib's
// default level (within the 15% allowed), at about 2.5 times the time of
// libdeflate's level 1, which the pool's threads take off the answer's path.
inline constexpr int kPiecewiseZlibLevel = 3;

class PiecewiseZlibWriter {
 public:
  // A writer, or nullptr when the pool already serves as many writers as it
  // takes (the caller then compresses the text itself).
  static std::unique_ptr<PiecewiseZlibWriter> TryStart();
  // Waits for the pieces still being compressed.
  ~PiecewiseZlibWriter();
  PiecewiseZlibWriter(const PiecewiseZlibWriter&) = delete;
  PiecewiseZlibWriter& operator=(const PiecewiseZlibWriter&) = delete;

  // Hands the next piece of the text to the pool, leaving piece empty (with
  // the buffer of an earlier piece). Throws std::bad_alloc.
  void Add(std::string& piece);
  // Compresses the last piece (which may be empty) on the calling thread,
  // waits for the others and returns the whole zlib stream; last is left as
  // Add leaves a piece. Throws std::bad_alloc when zlib runs out of memory,
  // also in a pool thread.
  std::string Finish(std::string& last);

  struct Piece;

 private:
  struct State;
  explicit PiecewiseZlibWriter(State& state);
  Piece& Next(std::string& text);
  State& state_;  // the thread's
};

}  // namespace tarvo::service
