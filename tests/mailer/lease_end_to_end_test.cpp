// Many workers on one queue, end to end: real tarvo_excel_mail processes
// (--workers N, several installations) drive the component against real
// report services that lease jobs, on SQLite and on one PostgreSQL database
// served by two services. Mails go to outbox folders; the services' history
// tells what was mailed.
#include "tests/support/mail_runs.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/report_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPassword[] = "lease-test-service-secret";

// Mail-only jobs first..last (no report, no attachment).
std::string Jobs(int first, int last) {
  std::string sql;
  for (int j = first; j <= last; ++j) {
    sql += "insert into Excel_Param_Mas_Buffer (PK_NO, NAME, MAIL_FROM, MAIL_TO, MSG_SUBJECT, "
           "MSG_BODY, REPORT_CODE) values (" +
           std::to_string(j) + ", 'Job " + std::to_string(j) +
           "', 'reports@example.com', 'someone@example.com', 'Job " + std::to_string(j) +
           "', 'Body', '');";
  }
  return sql;
}

using tarvo::testing::FinishMail;
using tarvo::testing::MailInstallation;
using tarvo::testing::MailRun;
using tarvo::testing::OutboxFiles;
using tarvo::testing::StartMail;
using tarvo::testing::TextLines;

class LeaseEndToEndTest : public ::testing::Test {
 protected:
  std::unique_ptr<tarvo::testing::ReportServiceProcess> StartService(
      const std::string& seed, std::vector<std::string> extra = {}) {
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    options.seed_sql = seed;
    options.extra_args = std::move(extra);
    return std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
  }
  static std::unique_ptr<MailInstallation> Installation(const std::string& url) {
    return tarvo::testing::OutboxInstallation(
        {TARVO_EXCEL_MAIL, TARVO_SCRIPT, TARVO_LIBRARY, TARVO_SHEET_HOST, TARVO_ADDIN,
         TARVO_MODEL_DB},
        kPassword, url);
  }
  static MailRun Mail(const MailInstallation& m, const std::vector<std::string>& extra) {
    return FinishMail(m, StartMail(m, extra, "run"), "run");
  }
};

// Two workers race for one job: one mails it, the other never touches it.
TEST_F(LeaseEndToEndTest, TwoWorkersOneJob) {
  auto service = StartService(Jobs(7, 7));
  const auto install = Installation(service->url());
  const MailRun run = Mail(*install, {"--once", "--workers", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = TextLines(run.out);
  ASSERT_THAT(lines, ElementsAre(HasSubstr("endpoint 1 job 7: mailed to 1 recipient(s)")));
  // The line names its worker: number, host and installation.
  EXPECT_THAT(lines[0], AllOf(StartsWith("[w"), HasSubstr(":" + install->install().string() + "] endpoint")));
  EXPECT_THAT(OutboxFiles(*install), ElementsAre(StartsWith("1_7")));
  EXPECT_EQ(service->QueryValue("select group_concat(PK_NO || ' ' || OUTCOME) from "
                                "Excel_Mail_History"),
            "7 MAILED");
  EXPECT_THAT(run.err, Not(HasSubstr("works alone")));
}

// A worker killed while it holds a job: the job waits for the lease to run
// out, then another installation's worker mails it (behind its own place in
// the queue), once.
TEST_F(LeaseEndToEndTest, AJobHeldByAKilledWorkerIsMailedByAnotherAfterTheLease) {
  // An attachment server that accepts and never answers keeps the first
  // worker inside job 7.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string hang = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x.pdf";

  auto service = StartService(Jobs(7, 8) +
                                  "update Excel_Param_Mas_Buffer set ATTACHMENT_FLG = 'Y' where "
                                  "PK_NO = 7; insert into Excel_Param_Attach_Buffer (MAS_PK_NO, "
                                  "URL, DISP_FILE_NAME) values (7, '" + hang + "', 'x.pdf');",
                              {"--lease-seconds", "5"});
  const auto first = Installation(service->url());
  const auto second = Installation(service->url());

  const pid_t doomed = StartMail(*first, {"--workers", "1"}, "doomed");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service->QueryValue("select LEASE_WORKER from Excel_Param_Mas_Buffer where PK_NO = 7")
             .empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first worker never leased job 7";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  tarvo::testing::KillProcessTree(doomed);
  FinishMail(*first, doomed, "doomed");
  ::close(silent);
  const std::string holder =
      service->QueryValue("select LEASE_WORKER from Excel_Param_Mas_Buffer where PK_NO = 7");
  EXPECT_THAT(holder, AllOf(StartsWith("w1@"), HasSubstr(":" + first->install().string())));
  // The attachment is mended; the job is still held by the dead worker.
  service->Execute(
      "delete from Excel_Param_Attach_Buffer; update Excel_Param_Mas_Buffer set ATTACHMENT_FLG = "
      "'N'");

  const MailRun early = Mail(*second, {"--once"});
  ASSERT_EQ(early.status, 0) << early.err;
  EXPECT_THAT(TextLines(early.out), ElementsAre(HasSubstr("job 8: mailed")));

  const long until = std::stol(
      service->QueryValue("select LEASE_UNTIL from Excel_Param_Mas_Buffer where PK_NO = 7"));
  while (std::time(nullptr) <= until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const MailRun late = Mail(*second, {"--once"});
  ASSERT_EQ(late.status, 0) << late.err;
  EXPECT_THAT(TextLines(late.out), ElementsAre(HasSubstr("job 7: mailed")));
  EXPECT_EQ(service->QueryValue("select group_concat(PK_NO || ' ' || OUTCOME) from (select * from "
                                "Excel_Mail_History order by HIST_NO)"),
            "8 MAILED,7 MAILED");
  EXPECT_THAT(OutboxFiles(*first), IsEmpty());
}

// Two services on one PostgreSQL database, two installations of two workers
// each, 300 jobs: every job is mailed exactly once, with one history row.
TEST_F(LeaseEndToEndTest, TwoServicesFourWorkersOnePostgresDatabase) {
  const std::string uri = tarvo::testing::SharedPostgresCluster().CreateDatabase();
  auto one = StartService(Jobs(1, 300), {"--db", uri});
  auto two = StartService("", {"--db", uri});
  const auto a = Installation(one->url());
  const auto b = Installation(two->url());
  const pid_t run_a = StartMail(*a, {"--once", "--workers", "2"}, "run");
  const pid_t run_b = StartMail(*b, {"--once", "--workers", "2"}, "run");
  const MailRun ra = FinishMail(*a, run_a, "run");
  const MailRun rb = FinishMail(*b, run_b, "run");
  ASSERT_EQ(ra.status, 0) << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.err;

  std::multiset<std::string> mailed;  // job keys from the output lines
  std::set<std::string> workers;
  for (const MailRun* r : {&ra, &rb}) {
    for (const std::string& line : TextLines(r->out)) {
      EXPECT_THAT(line, HasSubstr(": mailed to 1 recipient(s)")) << line;
      const auto job = line.find(" job ");
      mailed.insert(line.substr(job + 5, line.find(':', job) - job - 5));
      workers.insert(line.substr(0, line.find(']') + 1));
    }
  }
  EXPECT_EQ(mailed.size(), 300u);
  EXPECT_EQ(std::set<std::string>(mailed.begin(), mailed.end()).size(), 300u);
  EXPECT_EQ(OutboxFiles(*a).size() + OutboxFiles(*b).size(), 300u);
  EXPECT_EQ(one->QueryValue("select count(*) || ' ' || count(distinct PK_NO) || ' ' || "
                            "min(OUTCOME) || ' ' || max(OUTCOME) from Excel_Mail_History"),
            "300 300 MAILED MAILED");
  EXPECT_EQ(one->QueryValue("select count(*) from Excel_Param_Mas_Buffer"), "0");
  EXPECT_GE(workers.size(), 2u);
}

}  // namespace
}  // namespace tarvo::mailer
