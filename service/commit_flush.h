// Flushes of committed changes to disk, shared among the threads that wait
// for them: a caller returns once a flush that began after it called has
// ended, so one flush serves every commit made before it began, and at most
// one runs at a time (while it runs, later callers gather for the next).
//
//   CommitFlush flush([&] { SyncTheLog(); });  // sync throws SqlError
//   session->Commit();   // visible, not yet on disk
//   flush.Flush();       // on disk now, or SqlError
//
// A flush that fails fails every caller waiting for it, and every later one:
// the system may have dropped the changes it could not write, so a later
// flush that succeeds would not bring them back (nor would the changes
// behind them be readable after a crash).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tarvo::service {

class CommitFlush {
 public:
  explicit CommitFlush(std::function<void()> sync) : sync_(std::move(sync)) {}

  // Returns when every commit made before the call is on disk; throws
  // SqlError (kFailed) when a flush failed.
  void Flush();

 private:
  std::function<void()> sync_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t started_ = 0;  // flushes begun
  std::uint64_t ended_ = 0;    // the last flush that ended well
  bool running_ = false;
  std::string failure_;  // of the flush that failed, if one did
};

}  // namespace tarvo::service
