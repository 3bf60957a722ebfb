// Advisory whole-file locks (flock) that guard the working database against
// being replaced while it is in use. flock locks belong to the open file, not to
// the process, and are independent of the POSIX record locks SQLite takes, so
// holding one never disturbs SQLite's own locking.
#pragma once

#include "base/status.h"

#include <chrono>
#include <string>

namespace tarvo::store {

// An open descriptor of a file together with the flock held on it. Closing
// (destruction) releases the lock.
class FileLock {
 public:
  enum class Mode { kShared, kExclusive };

  // Takes a lock on the file at path, retrying a contended lock until timeout
  // (zero: a single attempt, no waiting). The lock is checked to cover the
  // file the path names after the lock was granted, so a file replaced in the
  // meantime is locked afresh. Fails when the file cannot be opened (I/O) or
  // the lock was not granted in time (time-out).
  static base::Result<FileLock> Acquire(const std::string& path, Mode mode,
                                        std::chrono::milliseconds timeout);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Hands the descriptor (with its lock) to the caller, who closes it.
  int Release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarvo::store
