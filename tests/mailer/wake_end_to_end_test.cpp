// Queued jobs mailed within a second: the real mail service (not --once, its
// interval at 300 s) with its notification socket on a free loopback port,
// the real report service told that address through Excel_Service_Setting,
// and jobs queued past the service with SQL. Hostile input on the socket
// leaves the mail service working.
#include "tests/support/loopback.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"
#include "wake_protocol.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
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
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr char kPassword[] = "wake-test-service-secret";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WakeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<tarvo::testing::TempDir>("mailer-wake");
    const fs::path& r = root_->path();
    install_ = r / "install";
    for (const char* d : {"install/log", "install/bin", "outbox", "config", "tmp"}) {
      fs::create_directories(r / d);
    }
    fs::copy_file(TARVO_MODEL_DB, install_ / "tarvo_Excel_Report_Model.mdb");
    fs::create_symlink(TARVO_SHEET_HOST, install_ / "bin/tarvo_sheet_host");
    fs::create_symlink(TARVO_ADDIN, install_ / "Model_Report_Mail.xla");
    env_ = {"TARVO_CLASS_REGISTRY=" + (r / "classes").string(),
            "XDG_CONFIG_HOME=" + (r / "config").string(), "TMPDIR=" + (r / "tmp").string(),
            std::string("TARVO_SERVICE_PASSWORD=") + kPassword};
    const pid_t reg = Spawn({TARVO_SCRIPT, "--register", TARVO_LIBRARY}, "register");
    ASSERT_EQ(Stop(reg, false), 0) << ReadFile(root_->File("register.err"));
    socket_port_ = tarvo::testing::UnusedLoopbackPort();
  }
  void TearDown() override {
    if (mailer_ > 0) Stop(mailer_, true);
  }

  // The report service, told where the mail service's socket is.
  void StartService() {
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    options.stderr_file = root_->File("service.err");
    options.seed_sql =
        "INSERT INTO Excel_Service_Setting (SET_CODE, SET_VALUE) VALUES "
        "('MAIL_SOCKET_SERVER', '127.0.0.1'), ('MAIL_SOCKET_PORT', '" +
        std::to_string(socket_port_) + "');";
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    Configure();
  }

  // The installation's settings: interval 300 s, the socket on socket_port_.
  void Configure() {
    const std::pair<const char*, std::string> settings[] = {
        {"WSDL", service_->url()},
        {"CHAR_SET", "ENGLISH"},
        {"MAIL_INTERVAL_TIME", "Y"},
        {"MAIL_INTERVAL", "300"},
        {"MAIL_OVERTIME_DAYS", "30"},
        {"MAIL_FROM", "reports@example.com"},
        {"MAIL_SOCKET_SERVER", "127.0.0.1"},
        {"MAIL_SOCKET_PORT", std::to_string(socket_port_)},
    };
    const fs::path db = install_ / "tarvo_Excel_Report.mdb";
    fs::copy_file(install_ / "tarvo_Excel_Report_Model.mdb", db,
                  fs::copy_options::overwrite_existing);
    std::string sql = "BEGIN;";
    for (const auto& [k, v] : settings) {
      sql += "INSERT OR REPLACE INTO Excel_Settings (Setting_Code, Setting_Value) VALUES ('" +
             std::string(k) + "', '" + v + "');";
    }
    sql += "INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, '" + service_->url() +
           "', 'ENGLISH');COMMIT;";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK);
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> env(env_);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string var = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(env_.begin(), env_.end(),
                       [&](const std::string& o) { return o.rfind(var, 0) == 0; }))
        env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = root_->File(name + ".out").string();
    const std::string err = root_->File(name + ".err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  // Waits for the process (after SIGTERM when `terminate`); its exit status.
  static int Stop(pid_t pid, bool terminate) {
    if (terminate) ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Starts the mail service and waits until its socket listens.
  void StartMailer() {
    mailer_ = Spawn({TARVO_EXCEL_MAIL, "--install", install_.string(), "--outbox",
                     root_->File("outbox").string()},
                    "mail");
    ASSERT_TRUE(WaitFor([&] { return MailerErr().find("listening for queue notifications") !=
                                     std::string::npos; },
                        60s))
        << MailerErr();
  }
  std::string MailerOut() { return ReadFile(root_->File("mail.out")); }
  std::string MailerErr() { return ReadFile(root_->File("mail.err")); }

  template <typename Condition>
  static bool WaitFor(Condition done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void QueueBySql(int pk) {
    service_->Execute("INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (" +
                      std::to_string(pk) + ", 'someone@example.com', 'job " + std::to_string(pk) +
                      "');");
  }
  bool Mailed(int pk, std::chrono::milliseconds limit) {
    const fs::path eml = root_->File("outbox/1_" + std::to_string(pk) + ".eml");
    return WaitFor([&] { return fs::exists(eml); }, limit);
  }
  // A first job, mailed by the first pass (which also starts the sheet host).
  void WarmUp() {
    QueueBySql(1);
    ASSERT_TRUE(Mailed(1, 60s)) << MailerOut() << MailerErr();
  }

  std::unique_ptr<tarvo::testing::TempDir> root_;
  fs::path install_;
  std::vector<std::string> env_;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  int socket_port_ = 0;
  pid_t mailer_ = -1;
};

TEST_F(WakeEndToEndTest, AJobInsertedWithSqlIsMailedWithinTwoSeconds) {
  StartService();
  StartMailer();
  WarmUp();
  for (int pk : {2, 3}) {
    QueueBySql(pk);
    EXPECT_TRUE(Mailed(pk, 2s)) << pk << MailerOut() << MailerErr()
                                << ReadFile(root_->File("service.err"));
  }
  // The success reports follow the mails.
  EXPECT_TRUE(WaitFor(
      [&] {
        return service_->QueryValue("SELECT group_concat(PK_NO || ' ' || OUTCOME, ', ') FROM "
                                    "Excel_Mail_History") == "1 MAILED, 2 MAILED, 3 MAILED";
      },
      10s));
  EXPECT_EQ(Stop(std::exchange(mailer_, -1), true), 0) << MailerErr();
}

// POSTs a job to the service's enqueue interface; the answer's status and body.
std::pair<long, std::string> PostJob(const std::string& service_url, const std::string& json) {
  const std::string url = service_url.substr(0, service_url.rfind('/')) + "/jobs";
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_USERPWD, (std::string("1:") + kPassword).c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* p, size_t size, size_t n, void* out) {
                     static_cast<std::string*>(out)->append(p, size * n);
                     return size * n;
                   });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {status, body};
}

TEST_F(WakeEndToEndTest, AJobPostedAsJsonIsMailedWithinTwoSeconds) {
  StartService();
  StartMailer();
  WarmUp();
  const auto [status, body] = PostJob(
      service_->url(), R"({"MAIL_TO": "bob@example.com", "MSG_SUBJECT": "posted"})");
  ASSERT_EQ(status, 201) << body;
  EXPECT_EQ(body, R"({"PK_NO":2})");
  EXPECT_TRUE(Mailed(2, 2s)) << MailerOut() << MailerErr();
  EXPECT_THAT(ReadFile(root_->File("outbox/1_2.eml")), HasSubstr("Subject: posted"));
  // A refused job is not queued and not mailed.
  const auto refused = PostJob(service_->url(), R"({"MSG_SUBJECT": "to nobody"})");
  EXPECT_EQ(refused.first, 400);
  EXPECT_THAT(refused.second, HasSubstr("MAIL_TO is missing"));
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer WHERE MSG_SUBJECT "
                                 "= 'to nobody'"),
            "0");
}

TEST_F(WakeEndToEndTest, AMailServiceDownWhenTheJobIsQueuedTakesItAtItsNextPass) {
  StartService();
  QueueBySql(7);
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(root_->File("service.err")).find("is not notified of a queued job") !=
               std::string::npos;
      },
      10s))
      << ReadFile(root_->File("service.err"));
  StartMailer();
  EXPECT_TRUE(Mailed(7, 60s)) << MailerOut() << MailerErr();
  // Reached again: the next job comes at once.
  QueueBySql(8);
  EXPECT_TRUE(Mailed(8, 2s)) << MailerOut() << MailerErr();
  EXPECT_THAT(ReadFile(root_->File("service.err")), HasSubstr("is notified of queued jobs again"));
}

TEST_F(WakeEndToEndTest, HostileInputOnTheSocketLeavesTheMailServiceWorking) {
  StartService();
  StartMailer();
  WarmUp();
  // Many connections held open, long lines, binary data, a flood of
  // notifications.
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) held.push_back(tarvo::testing::ConnectLoopback(socket_port_));
  auto send_all = [](int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  };
  std::string binary;
  for (int i = 0; i < 1 << 16; ++i) binary += static_cast<char>(i * 7919 % 256);
  const std::string inputs[] = {std::string(1 << 20, 'A'), binary,
                                "QUEUED " + std::string(100000, 'x') + "\n"};
  for (const std::string& input : inputs) {
    const int fd = tarvo::testing::ConnectLoopback(socket_port_);
    send_all(fd, input);
    ::close(fd);
  }
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += NotificationLine(service_->url());
  const int flooder = tarvo::testing::ConnectLoopback(socket_port_);
  send_all(flooder, flood);
  ::close(flooder);
  for (int fd : held) ::close(fd);

  QueueBySql(9);
  EXPECT_TRUE(Mailed(9, 2s)) << MailerOut() << MailerErr();
  EXPECT_EQ(::kill(mailer_, 0), 0);
  // Nothing was mailed but the queued jobs.
  std::vector<std::string> mails;
  for (const auto& e : fs::directory_iterator(root_->File("outbox")))
    mails.push_back(e.path().filename().string());
  std::sort(mails.begin(), mails.end());
  EXPECT_EQ(mails, (std::vector<std::string>{"1_1.eml", "1_9.eml"}));
  EXPECT_EQ(Stop(std::exchange(mailer_, -1), true), 0) << MailerErr();
}

}  // namespace
}  // namespace tarvo::mailer
