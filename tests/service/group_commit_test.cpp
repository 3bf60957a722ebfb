// Group commit on a real SQLite database, in-process: many writers at once,
// each answered with its own change; a failing body undone alone; a body that
// ends the whole transaction, after which the others still commit once; the
// log flushed before a caller is answered, and a failed flush failing them.
// The flushes shared among callers (CommitFlush) with a sync of the test's.
#include "service/commit_flush.h"
#include "service/group_commit.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Flushes of files whose name ends in "-wal" (SQLite's write-ahead logs),
// counted by the test program's own fsync and fdatasync, which SQLite's
// calls reach.
std::atomic<int> g_log_flushes{0};

void CountIfLog(int fd) {
  std::error_code ec;
  const std::string target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  if (!ec && target.size() > 4 && target.compare(target.size() - 4, 4, "-wal") == 0)
    ++g_log_flushes;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  CountIfLog(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  CountIfLog(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace tarvo::service {
namespace {

class GroupCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = SqlDatabase::Open(dir_.File("group.db").string());
    db_->OpenWriter()->Script("CREATE TABLE t (K INTEGER, V TEXT)");
  }
  GroupCommit Commits() {
    return GroupCommit([db = db_.get()] { return db->OpenDeferredWriter(); },
                       [db = db_.get()] { db->FlushCommits(); });
  }
  // The same writers with a flush of the test's.
  GroupCommit Commits(GroupCommit::Flusher flush) {
    return GroupCommit([db = db_.get()] { return db->OpenDeferredWriter(); }, std::move(flush));
  }
  // Inserts (k, v) and answers how many rows have key k now.
  static std::string Insert(SqlSession& s, int64_t k, const std::string& v) {
    SqlTransaction tx(s);
    s.Run("INSERT INTO t (K, V) VALUES (?, ?)", {k, v});
    auto rows = s.Query("SELECT count(*) FROM t WHERE K = ?", {k});
    rows->Next();
    std::string n = rows->Text(0);
    tx.Commit();
    return n;
  }
  std::map<int64_t, int> Counts() {
    std::map<int64_t, int> counts;
    auto rows = db_->OpenWriter()->Query("SELECT K, count(*) FROM t GROUP BY K");
    while (rows->Next()) counts[std::stoll(rows->Text(0))] = std::stoi(rows->Text(1));
    return counts;
  }
  tarvo::testing::TempDir dir_{"group-commit"};
  std::unique_ptr<SqlDatabase> db_;
};

TEST_F(GroupCommitTest, ConcurrentWritersShareCommitsAndEachGetsItsOwnAnswer) {
  GroupCommit commits = Commits();
  constexpr int kThreads = 16, kEach = 40;
  std::atomic<int> on_other_thread{0};
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int64_t k = t * 1000 + i;
        const auto caller = std::this_thread::get_id();
        std::string answer;
        commits.Run([&](SqlSession& s) {
          if (std::this_thread::get_id() != caller) ++on_other_thread;
          answer = Insert(s, k, "v" + std::to_string(k));
        });
        if (answer != "1") {
          std::lock_guard lock(mutex);
          wrong.push_back(std::to_string(k) + " answered " + answer);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  const auto counts = Counts();
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& [k, n] : counts) EXPECT_EQ(n, 1) << k;
  // Bodies ran in the batches of other callers: commits were shared.
  EXPECT_GT(on_other_thread.load(), 0);
}

// While the first body holds its batch open, the others queue up and run in
// the next batch together: a failing one is undone alone, one that ends the
// whole transaction (a ROLLBACK of its own) leaves the others to commit once.
TEST_F(GroupCommitTest, AFailingBodyIsUndoneAloneAndALostTransactionIsRunAgain) {
  GroupCommit commits = Commits();
  std::atomic<int> handed_in{0};
  std::atomic<bool> release{false};
  std::thread first([&] {
    commits.Run([&](SqlSession& s) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Insert(s, 1, "first");
    });
  });
  struct Outcome {
    std::string answer, failure;
    int runs = 0;
  };
  constexpr int kOthers = 12;
  std::vector<Outcome> outcomes(kOthers);
  std::vector<std::thread> others;
  for (int i = 0; i < kOthers; ++i) {
    others.emplace_back([&, i] {
      ++handed_in;
      try {
        commits.Run([&](SqlSession& s) {
          ++outcomes[i].runs;
          outcomes[i].answer = Insert(s, 100 + i, "other");
          if (i == 4) throw std::runtime_error("body 4 fails");
          if (i == 8) {
            s.Script("ROLLBACK");
            throw std::runtime_error("body 8 ended the transaction");
          }
        });
      } catch (const std::exception& e) {
        outcomes[i].failure = e.what();
      }
    });
    // One after the other, so that they queue in this order (body 8 behind
    // others).
    while (handed_in < i + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  release = true;
  first.join();
  for (auto& th : others) th.join();

  EXPECT_EQ(outcomes[4].failure, "body 4 fails");
  EXPECT_EQ(outcomes[8].failure, "body 8 ended the transaction");
  const auto counts = Counts();
  EXPECT_EQ(counts.count(104), 0u);
  EXPECT_EQ(counts.count(108), 0u);
  EXPECT_EQ(counts.at(1), 1);
  int ran_again = 0;
  for (int i = 0; i < kOthers; ++i) {
    if (i == 4 || i == 8) continue;
    EXPECT_EQ(outcomes[i].failure, "") << i;
    EXPECT_EQ(outcomes[i].answer, "1") << i;
    EXPECT_EQ(counts.at(100 + i), 1) << i;
    if (outcomes[i].runs > 1) ++ran_again;
  }
  // The bodies before body 8 in its batch lost their changes and ran again.
  EXPECT_GT(ran_again, 0);
  // The session is usable afterwards.
  std::string answer;
  commits.Run([&](SqlSession& s) { answer = Insert(s, 2, "after"); });
  EXPECT_EQ(answer, "1");
}

// The deferred writer's commit does not flush, the group's flush does: each
// caller is answered after a flush of the log that began after its commit.
TEST_F(GroupCommitTest, EachCallerIsAnsweredAfterTheLogIsFlushed) {
  int flushes_when_committed = -1;
  GroupCommit commits = Commits([&] {
    flushes_when_committed = g_log_flushes.load();
    db_->FlushCommits();
  });
  // SQLite flushes the log's header itself when it starts a log afresh.
  commits.Run([&](SqlSession& s) { Insert(s, 0, "first in the log"); });
  for (int k = 1; k <= 3; ++k) {
    const int before = g_log_flushes.load();
    commits.Run([&](SqlSession& s) { Insert(s, k, "flushed"); });
    EXPECT_EQ(flushes_when_committed, before) << k;
    EXPECT_GT(g_log_flushes.load(), before) << k;
  }
  EXPECT_EQ(Counts().size(), 4u);
}

// A flush that fails fails the callers of its batch, although their changes
// were committed, and the next batches too: nothing is answered as done that
// may not be on disk.
TEST_F(GroupCommitTest, AFailedFlushFailsItsBatchAndEveryLaterOne) {
  int syncs = 0;
  CommitFlush flush([&] {
    ++syncs;
    throw SqlError("cannot flush the database's log to disk: disk I/O error");
  });
  GroupCommit commits = Commits([&] { flush.Flush(); });
  for (int k = 1; k <= 2; ++k) {
    std::string failure;
    try {
      commits.Run([&](SqlSession& s) { Insert(s, k, "lost?"); });
    } catch (const SqlError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure,
              "cannot flush the database's log to disk: disk I/O error (no later change is "
              "answered as done until the service restarts)")
        << k;
  }
  EXPECT_EQ(syncs, 1);
}

// Callers that come while a flush runs wait for the next one, which serves
// them all; none returns on a flush that began before it called.
TEST(CommitFlushTest, CallersDuringAFlushShareTheNextOne) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, finished = 0;
  bool release_first = false;
  CommitFlush flush([&] {
    std::unique_lock lock(mutex);
    const int mine = ++started;
    changed.notify_all();
    if (mine == 1) changed.wait(lock, [&] { return release_first; });
    ++finished;
  });
  std::thread first([&] { flush.Flush(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == 1; });
  }
  constexpr int kLater = 5;
  std::vector<int> finished_when_returned(kLater, -1);
  std::vector<std::thread> later;
  std::atomic<int> calling{0};
  for (int i = 0; i < kLater; ++i) {
    later.emplace_back([&, i] {
      ++calling;
      flush.Flush();
      std::lock_guard lock(mutex);
      finished_when_returned[i] = finished;
    });
  }
  while (calling < kLater) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Let them reach their wait before the first flush ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mutex);
    release_first = true;
    changed.notify_all();
  }
  first.join();
  for (auto& t : later) t.join();
  EXPECT_EQ(started, 2);
  for (int i = 0; i < kLater; ++i) EXPECT_EQ(finished_when_returned[i], 2) << i;
}

TEST(CommitFlushTest, AFailedFlushFailsItsWaitersAndLaterCallersWithoutFlushingAgain) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  CommitFlush flush([&] {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    throw SqlError("cannot flush the database's log to disk (x.db-wal): disk I/O error");
  });
  std::vector<std::string> failures(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      try {
        flush.Flush();
      } catch (const SqlError& e) {
        failures[i] = e.what();
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == 1; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  for (auto& t : threads) t.join();
  std::string later;
  try {
    flush.Flush();
  } catch (const SqlError& e) {
    later = e.what();
  }
  const std::string expected =
      "cannot flush the database's log to disk (x.db-wal): disk I/O error (no later change is "
      "answered as done until the service restarts)";
  for (const std::string& f : failures) EXPECT_EQ(f, expected);
  EXPECT_EQ(later, expected);
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace tarvo::service
