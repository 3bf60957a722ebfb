// Blocking frame transfer over pipe file descriptors for the sheet host
// protocol (host_protocol.h). Writing to a pipe whose reader has gone never
// raises SIGPIPE in the calling process: the write fails with kClosed instead.
// Threading: each function works on the calling thread only.
#pragma once

#include "excel/host_protocol.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::excel {

enum class PipeStatus {
  kOk,
  kClosed,    // the other end has gone (end of file, broken pipe)
  kTimedOut,  // nothing complete arrived before the deadline
  kCorrupt,   // the bytes are not a frame of the protocol
  kFailed,    // any other system error
};

// Writes all of data; kOk, kClosed, kTimedOut or kFailed. fd may be
// non-blocking: a full pipe is then waited on, up to timeout (nullopt: for
// ever), which is what bounds the write to a reader that has stopped reading.
[[nodiscard]] PipeStatus WriteAll(int fd, std::string_view data,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Reads one frame and splits it into fields. timeout: how long to wait for
// the whole frame; nullopt waits for ever. On failure *fields is left empty.
[[nodiscard]] PipeStatus ReadFrame(int fd, std::optional<std::chrono::milliseconds> timeout,
                                   protocol::Fields* fields);

}  // namespace tarvo::excel
