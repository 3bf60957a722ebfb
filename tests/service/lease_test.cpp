// Job leases (Report_Mail_Operation "5" lease, "6" defer, "7" release, "8"
// lease a job whose lease ran out) against the running service, on SQLite and
// on PostgreSQL: who gets which job, what ends a lease, what a restart keeps,
// many workers leasing at once, a lost database connection, and bad input.
#include "tests/service/service_fixture.h"
#include "tests/support/job_client.h"
#include "tests/support/postgres_cluster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::service_test {
namespace {

constexpr const char* kJobs =
    "insert into Excel_Param_Mas_Buffer (PK_NO, NAME, MAIL_TO) values"
    " (10, 'a', 'a@example.com'), (11, 'b', 'b@example.com'), (12, 'c', 'c@example.com');";

class LeaseTest : public ServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool postgres() const { return GetParam(); }
  // A service on a fresh database of the backend, seeded with the jobs.
  void StartOn(std::vector<std::string> extra = {}) {
    testing::ReportServiceOptions options = testing::SeededWith(kJobs);
    if (postgres()) {
      uri_ = testing::SharedPostgresCluster().CreateDatabase();
      extra.insert(extra.end(), {"--db", uri_});
    }
    options.extra_args = extra;
    Start(options);
  }
  SoapAnswer Op(const std::string& type, const std::string& key, const std::string& message) {
    return client().Call("Report_Mail_Operation",
                         {{"sType", type}, {"sPK_NO", key}, {"sMessage", message}});
  }
  std::string Lease(const std::string& after, const std::string& worker) {
    return Ok(Op("5", after, worker));
  }
  // The queue holds the jobs first..end-1 only.
  void QueueOnly(int first, int end) {
    std::string seed;
    for (int j = first; j < end; ++j)
      seed += "insert into Excel_Param_Mas_Buffer (PK_NO, NAME) values (" + std::to_string(j) +
              ", 'j');";
    service().Execute("delete from Excel_Param_Mas_Buffer;" + seed);
  }
  std::string Holder(int job) {
    return service().QueryValue("select LEASE_WORKER from Excel_Param_Mas_Buffer where PK_NO = " +
                                std::to_string(job));
  }
  std::string uri_;
};

INSTANTIATE_TEST_SUITE_P(Backends, LeaseTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST_P(LeaseTest, EachJobGoesToOneWorkerUntilItsOutcomeOrRelease) {
  StartOn();
  EXPECT_EQ(Lease("0", "w1"), "10");
  EXPECT_EQ(Lease("0", "w2"), "11");  // 10 is held
  EXPECT_EQ(Lease("0", "w1"), "10");  // its holder may lease it again
  EXPECT_EQ(Lease("11", "w3"), "12");
  EXPECT_EQ(Lease("0", "w5"), "0");   // every job is held
  EXPECT_EQ(Holder(11), "w2");

  // An outcome ends the lease: mailed (gone) or failed (free again).
  EXPECT_EQ(Ok(Op("3", "10", "sent")), "1");
  EXPECT_EQ(Ok(Op("4", "11", "smtp 550")), "1");
  EXPECT_EQ(Holder(11), "");
  EXPECT_EQ(Lease("0", "w4"), "11");
  // A release by someone else is refused; by the holder it frees the job.
  EXPECT_EQ(Ok(Op("7", "12", "w4")), "0");
  EXPECT_EQ(Ok(Op("7", "12", "w3")), "1");
  EXPECT_EQ(Lease("11", "w4"), "12");
}

TEST_P(LeaseTest, DeferredJobWaitsForItsRetryTimeWithAHistoryRow) {
  StartOn();
  EXPECT_EQ(Lease("0", "w1"), "10");
  EXPECT_EQ(Ok(Op("6", "10", "3600 421 4.7.0 try again later (temporary)")), "1");
  EXPECT_EQ(service().QueryValue(
                "select OUTCOME || ' ' || OUTCOME_MESSAGE from Excel_Mail_History where PK_NO = 10"),
            "DEFERRED 421 4.7.0 try again later (temporary)");
  EXPECT_EQ(Holder(10), "");
  EXPECT_EQ(Lease("0", "w2"), "11");  // 10 is not due for an hour
  EXPECT_EQ(Ok(Op("6", "10", "0 421 again")), "1");
  EXPECT_EQ(Lease("0", "w2"), "10");  // due at once
  EXPECT_EQ(Ok(Op("6", "99", "10 gone")), "0");
  ExpectFault(Op("6", "10", "soon 421"), "soap:Client", "<delay seconds> <reason>");
}

// Leases of one second, so that a lease runs out within the test. Only what
// stays true however slowly the machine answers is checked here: a second
// lease may run out again between two calls.
TEST_P(LeaseTest, ALeaseThatRanOutGoesToTheNextWorker) {
  StartOn({"--lease-seconds", "1"});
  EXPECT_EQ(Ok(Op("8", "0", "w3")), "0");  // "8" takes no job that was never leased
  EXPECT_EQ(Lease("0", "w1"), "10");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(Ok(Op("8", "0", "w2")), "10");
  EXPECT_EQ(Holder(10), "w2");
}

// The default lease of ten minutes cannot run out during the restart.
TEST_P(LeaseTest, LeasesSurviveARestart) {
  StartOn();
  EXPECT_EQ(Lease("0", "w1"), "10");
  EXPECT_EQ(Lease("0", "w2"), "11");

  // The service comes back on the same database with its leases.
  const std::string db = postgres() ? uri_ : service().db_path().string();
  service().Stop();
  auto first = std::move(service_);  // keeps its folder (and a SQLite file in it)
  testing::ReportServiceOptions options;
  options.extra_args = {"--db", db};
  Start(options);
  EXPECT_EQ(Holder(10), "w1");
  EXPECT_EQ(Holder(11), "w2");
  EXPECT_EQ(Lease("0", "w4"), "12");
}

TEST_P(LeaseTest, BadLeaseRequestsAreClientFaults) {
  StartOn();
  struct Case {
    const char* type;
    const char* key;
    const char* message;
    const char* fault;
  } cases[] = {
      {"5", "", "w1", "sPK_NO '' is not a job key"},
      {"5", "ten", "w1", "sPK_NO 'ten' is not a job key"},
      {"5", "-1", "w1", "sPK_NO '-1' is not a job key"},
      {"5", "0", "", "the worker id (sMessage) is empty"},
      {"8", "0", "", "the worker id (sMessage) is empty"},
      {"7", "10", "", "the worker id (sMessage) is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.key + "' '" + c.message + "'");
    ExpectFault(Op(c.type, c.key, c.message), "soap:Client", c.fault);
  }
  EXPECT_EQ(service().QueryValue("select count(*) from Excel_Param_Mas_Buffer where LEASE_UNTIL > 0"),
            "0");
}

// Eight workers lease all at once: every job goes to exactly one of them.
TEST_P(LeaseTest, WorkersLeasingAtOnceNeverShareAJob) {
  StartOn();
  QueueOnly(100, 160);
  std::mutex mutex;
  std::map<std::string, std::string> owner;  // job -> worker
  std::vector<std::string> doubled;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      SoapClient own(service().url(), service().password());
      const std::string id = "w" + std::to_string(w);
      for (std::string after = "0";;) {
        SoapAnswer a = own.Call("Report_Mail_Operation",
                                {{"sType", "5"}, {"sPK_NO", after}, {"sMessage", id}});
        const std::string job = a.return_text.value_or("fault: " + a.fault_string);
        if (job == "0" || job.rfind("fault", 0) == 0) {
          if (job != "0") {
            std::lock_guard lock(mutex);
            doubled.push_back(job);
          }
          return;
        }
        std::lock_guard lock(mutex);
        if (!owner.emplace(job, id).second) doubled.push_back(job);
        after = job;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_TRUE(doubled.empty()) << doubled.front();
  EXPECT_EQ(owner.size(), 60u);
}

// Eight workers lease and report outcomes at once while the service is
// killed (SIGKILL) in the middle; after a restart on the same database every
// answer given before the kill holds: each lease answered is its worker's (or
// the job was mailed since), each "3" answered "1" left exactly one MAILED
// history row and no queued job. Leases and outcomes of many requests share
// commits on SQLite; this is what each of them must still get.
TEST_P(LeaseTest, EveryAnsweredLeaseAndOutcomeSurvivesAKill) {
  StartOn();
  QueueOnly(1000, 1400);
  std::mutex mutex;
  std::map<std::string, std::string> leased;  // job -> worker, answered
  std::set<std::string> mailed;               // "3" answered "1"
  std::vector<std::string> wrong;
  std::atomic<int> answers{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      SoapClient own(service().url(), service().password());
      const std::string id = "w" + std::to_string(w);
      // An answer, or none once the service is gone.
      auto call = [&](const char* type, const std::string& key, const std::string& message) {
        try {
          return own.Call("Report_Mail_Operation",
                          {{"sType", type}, {"sPK_NO", key}, {"sMessage", message}})
              .return_text;
        } catch (const std::runtime_error&) {
          return std::optional<std::string>();
        }
      };
      for (std::string after = "0";;) {
        const auto a = call("5", after, id);
        if (!a || *a == "0") return;  // the end, or the kill
        const std::string job = *a;
        {
          std::lock_guard lock(mutex);
          if (!leased.emplace(job, id).second) wrong.push_back("leased twice: " + job);
        }
        ++answers;
        if (std::stoi(job) % 3 != 0) {
          const auto m = call("3", job, "sent");
          if (!m) return;
          std::lock_guard lock(mutex);
          if (*m == "1")
            mailed.insert(job);
          else
            wrong.push_back("3 on " + job + " answered " + *m);
          ++answers;
        }
        after = job;
      }
    });
  }
  // Killed once a good part of the work is answered (a bounded wait).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answers < 200 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill(service().pid(), SIGKILL), 0);
  for (auto& t : workers) t.join();
  service().Stop();
  ASSERT_TRUE(wrong.empty()) << wrong.front();
  ASSERT_GE(answers.load(), 200);

  const std::string db = postgres() ? uri_ : service().db_path().string();
  auto first = std::move(service_);  // keeps its folder (and a SQLite file in it)
  testing::ReportServiceOptions options;
  options.extra_args = {"--db", db};
  Start(options);
  std::map<std::string, std::string> holders;  // queued job -> LEASE_WORKER
  for (const auto& row :
       service().Query("select PK_NO, LEASE_WORKER from Excel_Param_Mas_Buffer"))
    holders[row[0]] = row[1];
  std::map<std::string, int> history;  // job -> MAILED rows
  for (const auto& row : service().Query(
           "select PK_NO, count(*) from Excel_Mail_History where OUTCOME = 'MAILED' group by PK_NO"))
    history[row[0]] = std::stoi(row[1]);
  for (const std::string& job : mailed) {
    EXPECT_EQ(history[job], 1) << "mailed job " << job;
    EXPECT_EQ(holders.count(job), 0u) << "mailed job " << job << " is still queued";
  }
  for (const auto& [job, worker] : leased) {
    if (mailed.count(job) != 0) continue;
    // Mailed without its answer (the kill came between commit and answer)
    // or still held by the worker it was answered to.
    if (holders.count(job) == 0)
      EXPECT_EQ(history[job], 1) << "leased job " << job << " is gone without a history row";
    else
      EXPECT_EQ(holders[job], worker) << "leased job " << job;
  }
  for (const auto& [job, rows] : history) EXPECT_EQ(rows, 1) << "job " << job;
}

// PostgreSQL stopped under a running service: faults on the service's side,
// then the service works again by itself once the database is back.
TEST(LeasePostgresTest, ALostConnectionGivesServerFaultsUntilTheDatabaseIsBack) {
  testing::PostgresCluster& pg = testing::SharedPostgresCluster();
  testing::ReportServiceOptions options = testing::SeededWith(kJobs);
  options.extra_args = {"--db", pg.CreateDatabase()};
  testing::ReportServiceProcess service(options);
  SoapClient client(service.url(), service.password());
  auto lease = [&] {
    return client.Call("Report_Mail_Operation",
                       {{"sType", "5"}, {"sPK_NO", "0"}, {"sMessage", "w1"}});
  };
  EXPECT_EQ(lease().return_text.value_or(""), "10");
  pg.Stop();
  SoapAnswer down = lease();
  EXPECT_EQ(down.fault_code, "soap:Server") << down.body;
  EXPECT_NE(down.fault_string.find("failed"), std::string::npos) << down.fault_string;
  pg.Start();
  // Back: the first request after the outage may still meet a dead
  // connection; within a few tries the service answers again.
  std::string answer;
  for (int i = 0; i < 5 && answer.empty(); ++i) answer = lease().return_text.value_or("");
  EXPECT_EQ(answer, "10");
}

// Two services on one PostgreSQL database queue jobs at the same time: every
// job gets its own key, none is lost.
TEST(LeasePostgresTest, TwoServicesQueueingAtOnceGiveEveryJobItsOwnKey) {
  const std::string uri = testing::SharedPostgresCluster().CreateDatabase();
  testing::ReportServiceOptions options;
  options.extra_args = {"--db", uri};
  testing::ReportServiceProcess one(options), two(options);
  constexpr int kPerThread = 15;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const testing::ReportServiceProcess& via = t % 2 == 0 ? one : two;
      for (int j = 0; j < kPerThread; ++j) {
        const testing::JobAnswer a =
            testing::PostJob(via.url(), R"({"MAIL_TO": "a@example.com"})", via.password());
        if (a.status != 201) {
          std::lock_guard lock(mutex);
          failures.push_back(std::to_string(a.status) + " " + a.body);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(one.QueryValue("select count(*) || ' ' || count(distinct PK_NO) from "
                           "Excel_Param_Mas_Buffer"),
            "60 60");
}

}  // namespace
}  // namespace tarvo::service_test
