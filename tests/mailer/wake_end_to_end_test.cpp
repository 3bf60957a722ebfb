// Queued jobs mailed within a second: the real mail service (not --once, its
// interval at 300 s) with its notification socket on a free loopback port,
// the real report service told that address through Excel_Service_Setting,
// and jobs queued past the service with SQL. Hostile input on the socket
// leaves the mail service working.
#include "tests/support/job_client.h"
#include "tests/support/loopback.h"
#include "tests/support/mail_installation.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/report_service.h"
#include "wake_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tarvo::testing::MailInstallation;
using tarvo::testing::ReadTextFile;
using namespace std::chrono_literals;

constexpr char kPassword[] = "wake-test-service-secret";

class WakeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { socket_port_ = tarvo::testing::UnusedLoopbackPort(); }
  void TearDown() override {
    if (mailer_ > 0) MailInstallation::Stop(mailer_, true);
  }

  // The report service, told where the mail service's socket is, and the
  // installation's settings: interval 300 s, the socket on socket_port_.
  void StartService(const std::string& database = "") {
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    if (!database.empty()) options.extra_args = {"--db", database};
    options.stderr_file = mail_.File("service.err");
    options.seed_sql =
        "INSERT INTO Excel_Service_Setting (SET_CODE, SET_VALUE) VALUES "
        "('MAIL_SOCKET_SERVER', '127.0.0.1'), ('MAIL_SOCKET_PORT', '" +
        std::to_string(socket_port_) + "');";
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    mail_.Configure({{"MAIL_INTERVAL_TIME", "Y"},
                     {"MAIL_INTERVAL", "300"},
                     {"MAIL_OVERTIME_DAYS", "30"},
                     {"MAIL_FROM", "reports@example.com"},
                     {"MAIL_SOCKET_SERVER", "127.0.0.1"},
                     {"MAIL_SOCKET_PORT", std::to_string(socket_port_)}},
                    service_->url());
  }

  // Starts the mail service and waits until its socket listens.
  void StartMailer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {TARVO_EXCEL_MAIL, "--install", mail_.install().string(),
                                     "--outbox", mail_.File("outbox").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    mailer_ = mail_.Spawn(args, "mail");
    ASSERT_TRUE(MailInstallation::WaitFor(
        [&] { return MailerErr().find("listening for queue notifications") != std::string::npos; },
        60s))
        << MailerErr();
  }
  std::string MailerOut() { return ReadTextFile(mail_.File("mail.out")); }
  std::string MailerErr() { return ReadTextFile(mail_.File("mail.err")); }
  std::string ServiceErr() { return ReadTextFile(mail_.File("service.err")); }

  void QueueBySql(int pk) {
    service_->Execute("INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (" +
                      std::to_string(pk) + ", 'someone@example.com', 'job " + std::to_string(pk) +
                      "');");
  }
  bool Mailed(int pk, std::chrono::milliseconds limit) {
    const fs::path eml = mail_.File("outbox/1_" + std::to_string(pk) + ".eml");
    return MailInstallation::WaitFor([&] { return fs::exists(eml); }, limit);
  }
  // A first job, mailed by the first pass (which also starts the sheet host).
  void WarmUp() {
    QueueBySql(1);
    ASSERT_TRUE(Mailed(1, 60s)) << MailerOut() << MailerErr();
  }

  MailInstallation mail_{{TARVO_EXCEL_MAIL, TARVO_SCRIPT, TARVO_LIBRARY, TARVO_SHEET_HOST,
                          TARVO_ADDIN, TARVO_MODEL_DB},
                         kPassword};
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
                                << ServiceErr();
  }
  // The success reports follow the mails.
  EXPECT_TRUE(MailInstallation::WaitFor(
      [&] {
        return service_->QueryValue("SELECT group_concat(PK_NO || ' ' || OUTCOME, ', ') FROM "
                                    "Excel_Mail_History") == "1 MAILED, 2 MAILED, 3 MAILED";
      },
      10s));
  EXPECT_EQ(MailInstallation::Stop(std::exchange(mailer_, -1), true), 0) << MailerErr();
}

TEST_F(WakeEndToEndTest, AJobPostedAsJsonIsMailedWithinTwoSeconds) {
  StartService();
  StartMailer();
  WarmUp();
  const auto posted = tarvo::testing::PostJob(
      service_->url(), R"({"MAIL_TO": "bob@example.com", "MSG_SUBJECT": "posted"})", kPassword);
  ASSERT_EQ(posted.status, 201) << posted.body;
  EXPECT_EQ(posted.body, R"({"PK_NO":2})");
  EXPECT_TRUE(Mailed(2, 2s)) << MailerOut() << MailerErr();
  EXPECT_THAT(ReadTextFile(mail_.File("outbox/1_2.eml")), HasSubstr("Subject: posted"));
  // A refused job is not queued and not mailed.
  const auto refused =
      tarvo::testing::PostJob(service_->url(), R"({"MSG_SUBJECT": "to nobody"})", kPassword);
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("MAIL_TO is missing"));
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer WHERE MSG_SUBJECT "
                                 "= 'to nobody'"),
            "0");
}

TEST_F(WakeEndToEndTest, AJobInsertedWithSqlIntoPostgresqlIsMailedWithinTwoSeconds) {
  tarvo::testing::PostgresCluster& pg = tarvo::testing::SharedPostgresCluster();
  StartService(pg.CreateDatabase());
  StartMailer();
  WarmUp();
  // An attachment password inserted in clear is sealed when the queue is
  // noticed to grow.
  service_->Execute("INSERT INTO Excel_Param_Attach_Buffer (MAS_PK_NO, URL, ATTACHPWD) VALUES "
                    "(500, 'https://h/f', 'in-clear')");
  QueueBySql(2);
  EXPECT_TRUE(Mailed(2, 2s)) << MailerOut() << MailerErr() << ServiceErr();
  EXPECT_TRUE(MailInstallation::WaitFor(
      [&] {
        return service_->QueryValue("SELECT ATTACHPWD FROM Excel_Param_Attach_Buffer WHERE "
                                    "MAS_PK_NO = 500")
                   .rfind("tarvo-secretbox:", 0) == 0;
      },
      5s))
      << ServiceErr();
  EXPECT_THAT(ServiceErr(), Not(HasSubstr("sealing the attachment passwords failed")));
  // The server restarts: the watch connects again and takes up its work.
  pg.Stop();
  pg.Start();
  ASSERT_TRUE(MailInstallation::WaitFor(
      [&] { return ServiceErr().find("the queue is watched again") != std::string::npos; }, 30s))
      << ServiceErr();
  EXPECT_THAT(ServiceErr(), HasSubstr("the queue cannot be watched: the connection to"));
  QueueBySql(3);
  EXPECT_TRUE(Mailed(3, 10s)) << MailerOut() << MailerErr() << ServiceErr();
}

TEST_F(WakeEndToEndTest, WithWorkersEveryJobIsMailedWithinTwoSeconds) {
  StartService();
  StartMailer({"--workers", "3"});
  WarmUp();
  for (int pk = 2; pk <= 6; ++pk) {
    QueueBySql(pk);
    EXPECT_TRUE(Mailed(pk, 2s)) << pk << MailerOut() << MailerErr();
  }
  EXPECT_EQ(MailInstallation::Stop(std::exchange(mailer_, -1), true), 0) << MailerErr();
}

TEST_F(WakeEndToEndTest, AMailServiceDownWhenTheJobIsQueuedTakesItAtItsNextPass) {
  StartService();
  QueueBySql(7);
  ASSERT_TRUE(MailInstallation::WaitFor(
      [&] {
        return ServiceErr().find("is not notified of a queued job") !=
               std::string::npos;
      },
      10s))
      << ServiceErr();
  StartMailer();
  EXPECT_TRUE(Mailed(7, 60s)) << MailerOut() << MailerErr();
  // Reached again: the next job comes at once.
  QueueBySql(8);
  EXPECT_TRUE(Mailed(8, 2s)) << MailerOut() << MailerErr();
  // The service writes the line once its notification has returned, which may
  // be after the mail service already took the job.
  EXPECT_TRUE(MailInstallation::WaitFor(
      [&] { return ServiceErr().find("is notified of queued jobs again") != std::string::npos; },
      10s))
      << ServiceErr();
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
  for (const auto& e : fs::directory_iterator(mail_.File("outbox")))
    mails.push_back(e.path().filename().string());
  std::sort(mails.begin(), mails.end());
  EXPECT_EQ(mails, (std::vector<std::string>{"1_1.eml", "1_9.eml"}));
  EXPECT_EQ(MailInstallation::Stop(std::exchange(mailer_, -1), true), 0) << MailerErr();
}

}  // namespace
}  // namespace tarvo::mailer
