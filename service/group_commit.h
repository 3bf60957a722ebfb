// Group commit: write transactions that threads hand in at the same time run
// in one database transaction with one commit instead of one each, and their
// commits share the flushes to disk. Each body runs in a savepoint of its
// own, so a body that fails (throws) leaves no change behind and does not
// touch the others; a failed commit or flush fails every body of the batch.
// Run returns (or throws) only after a flush that holds its body's changes
// has returned: a change is on disk before its caller answers.
//
//   GroupCommit commits([db] { return db->OpenDeferredWriter(); },
//                       [db] { db->FlushCommits(); });
//   bool mailed = false;
//   commits.Run([&](SqlSession& s) { mailed = RecordMailed(s, job, message); });
//
// The first caller that finds no batch running leads: it runs the bodies
// queued so far (at most max_batch), commits them, and hands the lead to the
// next waiting caller before it flushes, so that the next batch is written
// while this one reaches the disk (the flush function gathers the batches
// that wait for it into one flush). A body runs on the leader's thread and
// may run more than once when the database ends the whole transaction after
// another body's failure (its earlier run left nothing), so it writes its
// results, not appends them.
#pragma once

#include "service/database.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvo::service {

class GroupCommit {
 public:
  using Body = std::function<void(SqlSession&)>;
  using Opener = std::function<std::unique_ptr<SqlSession>()>;
  // Makes the commits made so far durable; throws on failure.
  using Flusher = std::function<void()>;

  GroupCommit(Opener opener, Flusher flush, std::size_t max_batch = 64)
      : opener_(std::move(opener)), flush_(std::move(flush)), max_batch_(max_batch) {}

  // Runs body in a transaction shared with the bodies other threads hand in
  // meanwhile; rethrows what body threw, or the failure of the commit or of
  // the flush.
  void Run(const Body& body);

 private:
  struct Pending {
    const Body* body = nullptr;
    std::exception_ptr failure;
    bool taken = false;  // in a batch
    bool done = false;   // answered
    std::condition_variable wake;
  };

  // Runs the batch in one transaction; sets each one's failure. True when
  // the transaction committed.
  bool Commit(const std::deque<Pending*>& batch);

  Opener opener_;
  Flusher flush_;
  const std::size_t max_batch_;
  std::mutex mutex_;
  std::deque<Pending*> queue_;  // handed in, not yet taken into a batch
  bool leading_ = false;        // a batch is being written
  std::unique_ptr<SqlSession> session_;  // the leader's
};

}  // namespace tarvo::service
