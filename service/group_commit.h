// Group commit: write transactions that threads hand in at the same time run
// in one database transaction with one commit (one flush to disk) instead of
// one each. Each body runs in a savepoint of its own, so a body that fails
// (throws) leaves no change behind and does not touch the others; a failed
// commit fails every body of the batch. Run returns (or throws) only after
// the commit that holds its body's changes has returned: a change is on disk
// before its caller answers.
//
//   GroupCommit commits([db] { return db->OpenWriter(); });
//   bool mailed = false;
//   commits.Run([&](SqlSession& s) { mailed = RecordMailed(s, job, message); });
//
// The first caller that finds no batch running leads: it runs the bodies
// queued so far (its own first of all, at most max_batch) and answers them,
// then hands the lead to the next waiting caller. A body runs on the
// leader's thread and may run more than once when the database ends the
// whole transaction after another body's failure (its earlier run left
// nothing), so it writes its results, not appends them.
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

  explicit GroupCommit(Opener opener, std::size_t max_batch = 64)
      : opener_(std::move(opener)), max_batch_(max_batch) {}

  // Runs body in a transaction shared with the bodies other threads hand in
  // meanwhile; rethrows what body threw, or the failure of the commit.
  void Run(const Body& body);

 private:
  struct Pending {
    const Body* body = nullptr;
    std::exception_ptr failure;
    bool done = false;
    std::condition_variable wake;
  };

  // Runs the batch in one transaction; sets each one's failure.
  void Commit(const std::deque<Pending*>& batch);

  Opener opener_;
  const std::size_t max_batch_;
  std::mutex mutex_;
  std::deque<Pending*> queue_;  // handed in, not yet taken into a batch
  bool leading_ = false;        // a batch is running
  std::unique_ptr<SqlSession> session_;  // the leader's
};

}  // namespace tarvo::service
