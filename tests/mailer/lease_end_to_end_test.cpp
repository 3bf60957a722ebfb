// Many workers on one queue, end to end: real tarvo_excel_mail processes
// (--workers N, several installations) drive the component against real
// report services that lease jobs, on SQLite and on one PostgreSQL database
// served by two services. Mails go to outbox folders; the services' history
// tells what was mailed.
#include "tests/support/postgres_cluster.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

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

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class LeaseEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<tarvo::testing::TempDir>("mailer-lease");
    for (const char* d : {"config", "tmp"}) fs::create_directories(root_->File(d));
    env_ = {"TARVO_CLASS_REGISTRY=" + root_->File("classes").string(),
            "XDG_CONFIG_HOME=" + root_->File("config").string(),
            "TMPDIR=" + root_->File("tmp").string(),
            std::string("TARVO_SERVICE_PASSWORD=") + kPassword};
    const RunResult reg = Wait(Spawn({TARVO_SCRIPT, "--register", TARVO_LIBRARY}, "register"));
    ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  }

  std::unique_ptr<tarvo::testing::ReportServiceProcess> StartService(
      const std::string& seed, std::vector<std::string> extra = {}) {
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    options.seed_sql = seed;
    options.extra_args = std::move(extra);
    return std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
  }

  // An installation folder whose one endpoint is url; its outbox is
  // <folder>/outbox.
  fs::path Installation(const std::string& name, const std::string& url) {
    const fs::path dir = root_->File(name);
    for (const char* d : {"log", "bin", "models", "reports", "outbox"})
      fs::create_directories(dir / d);
    fs::copy_file(TARVO_MODEL_DB, dir / "tarvo_Excel_Report_Model.mdb");
    fs::copy_file(TARVO_MODEL_DB, dir / "tarvo_Excel_Report.mdb");
    fs::create_symlink(TARVO_SHEET_HOST, dir / "bin/tarvo_sheet_host");
    fs::create_symlink(TARVO_ADDIN, dir / "Model_Report_Mail.xla");
    const std::map<std::string, std::string> settings = {
        {"WSDL", url},
        {"CHAR_SET", "ENGLISH"},
        {"MODEL_PATH", (dir / "models").string()},
        {"MAIL_FILE_PATH", (dir / "reports").string()},
        {"MAIL_INTERVAL_TIME", "Y"},
        {"MAIL_INTERVAL", "30"},
        {"MAIL_OVERTIME_DAYS", "30"},
        {"MAIL_FROM", "fallback@example.com"},
        {"MAIL_SMTP_SERVER", "127.0.0.1"},
        {"MAIL_SMTP_PORT", "25"},
        {"MAIL_NEED_CHECK", "N"},
    };
    std::string sql = "BEGIN;";
    for (const auto& [k, v] : settings)
      sql += "INSERT OR REPLACE INTO Excel_Settings (Setting_Code, Setting_Value) VALUES ('" + k + "', '" + v +
             "');";
    sql += "INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, '" + url +
           "', 'ENGLISH');COMMIT;";
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open((dir / "tarvo_Excel_Report.mdb").c_str(), &handle), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(handle);
    return dir;
  }

  // tarvo_excel_mail on an installation, mailing into its outbox; in a
  // process group of its own (so a test can end it with all its workers).
  pid_t Mail(const fs::path& install, std::vector<std::string> extra, const std::string& tag) {
    std::vector<std::string> args = {TARVO_EXCEL_MAIL, "--install", install.string(), "--outbox",
                                     (install / "outbox").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Spawn(args, tag);
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& o : env_) replaced = replaced || o.rfind(name, 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), env_.begin(), env_.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = root_->File(tag + ".out").string();
    const std::string err = root_->File(tag + ".err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    tags_[pid] = tag;
    return pid;
  }

  // Waits for a spawned program (killing its group after 120 s).
  RunResult Wait(pid_t pid) {
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(root_->File(tags_[pid] + ".out"));
    result.err = ReadFile(root_->File(tags_[pid] + ".err"));
    return result;
  }

  static std::vector<std::string> Outbox(const fs::path& install) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install / "outbox"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<tarvo::testing::TempDir> root_;
  std::vector<std::string> env_;
  std::map<pid_t, std::string> tags_;
};

// Two workers race for one job: one mails it, the other never touches it.
TEST_F(LeaseEndToEndTest, TwoWorkersOneJob) {
  auto service = StartService(Jobs(7, 7));
  const fs::path install = Installation("a", service->url());
  const RunResult run = Wait(Mail(install, {"--once", "--workers", "2"}, "run"));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_THAT(lines, ElementsAre(HasSubstr("endpoint 1 job 7: mailed to 1 recipient(s)")));
  // The line names its worker: number, host and installation.
  EXPECT_THAT(lines[0], AllOf(StartsWith("[w"), HasSubstr(":" + install.string() + "] endpoint")));
  EXPECT_THAT(Outbox(install), ElementsAre(StartsWith("1_7")));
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
  const fs::path first = Installation("first", service->url());
  const fs::path second = Installation("second", service->url());

  const pid_t doomed = Mail(first, {"--workers", "1"}, "doomed");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service->QueryValue("select LEASE_WORKER from Excel_Param_Mas_Buffer where PK_NO = 7")
             .empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first worker never leased job 7";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-doomed, SIGKILL);
  Wait(doomed);
  ::close(silent);
  const std::string holder =
      service->QueryValue("select LEASE_WORKER from Excel_Param_Mas_Buffer where PK_NO = 7");
  EXPECT_THAT(holder, AllOf(StartsWith("w1@"), HasSubstr(":" + first.string())));
  // The attachment is mended; the job is still held by the dead worker.
  service->Execute(
      "delete from Excel_Param_Attach_Buffer; update Excel_Param_Mas_Buffer set ATTACHMENT_FLG = "
      "'N'");

  const RunResult early = Wait(Mail(second, {"--once"}, "early"));
  ASSERT_EQ(early.status, 0) << early.err;
  EXPECT_THAT(Lines(early.out), ElementsAre(HasSubstr("job 8: mailed")));

  const long until = std::stol(
      service->QueryValue("select LEASE_UNTIL from Excel_Param_Mas_Buffer where PK_NO = 7"));
  while (std::time(nullptr) <= until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const RunResult late = Wait(Mail(second, {"--once"}, "late"));
  ASSERT_EQ(late.status, 0) << late.err;
  EXPECT_THAT(Lines(late.out), ElementsAre(HasSubstr("job 7: mailed")));
  EXPECT_EQ(service->QueryValue("select group_concat(PK_NO || ' ' || OUTCOME) from (select * from "
                                "Excel_Mail_History order by HIST_NO)"),
            "8 MAILED,7 MAILED");
  EXPECT_THAT(Outbox(first), IsEmpty());
}

// Two services on one PostgreSQL database, two installations of two workers
// each, 300 jobs: every job is mailed exactly once, with one history row.
TEST_F(LeaseEndToEndTest, TwoServicesFourWorkersOnePostgresDatabase) {
  const std::string uri = tarvo::testing::SharedPostgresCluster().CreateDatabase();
  auto one = StartService(Jobs(1, 300), {"--db", uri});
  auto two = StartService("", {"--db", uri});
  const fs::path a = Installation("a", one->url());
  const fs::path b = Installation("b", two->url());
  const pid_t run_a = Mail(a, {"--once", "--workers", "2"}, "a");
  const pid_t run_b = Mail(b, {"--once", "--workers", "2"}, "b");
  const RunResult ra = Wait(run_a);
  const RunResult rb = Wait(run_b);
  ASSERT_EQ(ra.status, 0) << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.err;

  std::multiset<std::string> mailed;  // job keys from the output lines
  std::set<std::string> workers;
  for (const RunResult* r : {&ra, &rb}) {
    for (const std::string& line : Lines(r->out)) {
      EXPECT_THAT(line, HasSubstr(": mailed to 1 recipient(s)")) << line;
      const auto job = line.find(" job ");
      mailed.insert(line.substr(job + 5, line.find(':', job) - job - 5));
      workers.insert(line.substr(0, line.find(']') + 1));
    }
  }
  EXPECT_EQ(mailed.size(), 300u);
  EXPECT_EQ(std::set<std::string>(mailed.begin(), mailed.end()).size(), 300u);
  EXPECT_EQ(Outbox(a).size() + Outbox(b).size(), 300u);
  EXPECT_EQ(one->QueryValue("select count(*) || ' ' || count(distinct PK_NO) || ' ' || "
                            "min(OUTCOME) || ' ' || max(OUTCOME) from Excel_Mail_History"),
            "300 300 MAILED MAILED");
  EXPECT_EQ(one->QueryValue("select count(*) from Excel_Param_Mas_Buffer"), "0");
  EXPECT_GE(workers.size(), 2u);
}

}  // namespace
}  // namespace tarvo::mailer
