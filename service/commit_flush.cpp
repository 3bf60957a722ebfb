#include "service/commit_flush.h"

#include "service/database.h"

#include <exception>

namespace tarvo::service {

void CommitFlush::Flush() {
  std::unique_lock lock(mutex_);
  // A flush running now may have begun before the caller's commit.
  const std::uint64_t needed = started_ + 1;
  while (failure_.empty() && ended_ < needed) {
    if (running_) {
      done_.wait(lock);
      continue;
    }
    running_ = true;
    const std::uint64_t mine = ++started_;
    lock.unlock();
    // Any failure ends this flush (a flush left running would hold every
    // caller after it).
    std::string failed;
    try {
      sync_();
    } catch (const std::exception& e) {
      failed = *e.what() != '\0' ? e.what() : "the flush failed";
    } catch (...) {
      failed = "the flush failed";
    }
    lock.lock();
    running_ = false;
    if (failed.empty()) {
      ended_ = mine;
    } else {
      failure_ = failed;
    }
    done_.notify_all();
  }
  if (!failure_.empty()) {
    throw SqlError(failure_ + " (no later change is answered as done until the service restarts)");
  }
}

}  // namespace tarvo::service
