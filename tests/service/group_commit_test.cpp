// Group commit on a real SQLite database, in-process: many writers at once,
// each answered with its own change; a failing body undone alone; a body that
// ends the whole transaction, after which the others still commit once.
#include "service/group_commit.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::service {
namespace {

class GroupCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = SqlDatabase::Open(dir_.File("group.db").string());
    db_->OpenWriter()->Script("CREATE TABLE t (K INTEGER, V TEXT)");
  }
  GroupCommit Commits() {
    return GroupCommit([db = db_.get()] { return db->OpenWriter(); });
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

}  // namespace
}  // namespace tarvo::service
