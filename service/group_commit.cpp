#include "service/group_commit.h"

#include <vector>

namespace tarvo::service {

void GroupCommit::Run(const Body& body) {
  Pending mine;
  mine.body = &body;
  std::unique_lock lock(mutex_);
  queue_.push_back(&mine);
  while (!mine.taken) {
    if (leading_) {
      mine.wake.wait(lock, [&] { return mine.taken || !leading_; });
      continue;
    }
    leading_ = true;
    std::deque<Pending*> batch;
    while (!queue_.empty() && batch.size() < max_batch_) {
      batch.push_back(queue_.front());
      queue_.pop_front();
      batch.back()->taken = true;
    }
    lock.unlock();
    const bool committed = Commit(batch);
    lock.lock();
    // The next in line writes the next batch while this one is flushed.
    leading_ = false;
    if (!queue_.empty()) queue_.front()->wake.notify_one();
    lock.unlock();
    if (committed) {
      try {
        flush_();
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        for (Pending* p : batch) {
          if (!p->failure) p->failure = failure;
        }
      }
    }
    lock.lock();
    for (Pending* p : batch) {
      p->done = true;
      if (p != &mine) p->wake.notify_one();
    }
    // This caller led a batch of those before it (the queue was longer than
    // a batch) and goes on until its own body has been in one.
  }
  mine.wake.wait(lock, [&] { return mine.done; });
  if (mine.failure) std::rethrow_exception(mine.failure);
}

bool GroupCommit::Commit(const std::deque<Pending*>& batch) {
  std::vector<Pending*> left(batch.begin(), batch.end());
  while (!left.empty()) {
    try {
      if (!session_ || !session_->usable()) session_ = opener_();
      SqlTransaction tx(*session_);
      bool whole_lost = false;
      for (auto it = left.begin(); it != left.end(); ++it) {
        Pending* p = *it;
        p->failure = nullptr;
        try {
          SqlTransaction own(*session_);
          (*p->body)(*session_);
          own.Commit();
        } catch (...) {
          p->failure = std::current_exception();
          if (!session_->InTransaction()) {
            // The database ended the whole transaction: the bodies before
            // this one lost their changes and run again without it.
            left.erase(it);
            whole_lost = true;
            break;
          }
        }
      }
      if (whole_lost) continue;
      tx.Commit();
      return true;
    } catch (...) {
      // No session, or BEGIN or COMMIT failed: nothing of the batch stays.
      const std::exception_ptr failure = std::current_exception();
      for (Pending* p : left) {
        if (!p->failure) p->failure = failure;
      }
      if (session_ && !session_->usable()) session_.reset();
      return false;
    }
  }
  return false;
}

}  // namespace tarvo::service
