// What the durable delivery record costs: mail-only jobs to a loopback SMTP
// peer, with the record's flushes, against the same loop with the flushes
// turned off. Counter "ratio" = jobs/s with the record / jobs/s without
// flushing (target at least 0.8).
//
//   BM_MailServiceLoop: the mail service's job loop in this process (the
//     component through its library, the real report service on loopback
//     with 200 queued mail-only jobs per round, SMTP to the peer): each job
//     fetched with fQuery, mailed, its acceptance recorded and flushed, its
//     success reported.
//   BM_RecordAlone: only building the mail, the SMTP dialogue and the
//     record's lines, without the service: the flush against the cheapest
//     possible job.
//
// The record lies in $TMPDIR (default /tmp), which must be a real disk for
// the figure to mean anything.
#include "delivery_record.h"
#include "mail_service.h"
#include "mail_settings.h"
#include "report_object.h"
#include "tests/support/mail_installation.h"
#include "tests/support/report_service.h"
#include "mail_message.h"
#include "smtp_client.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace tarvo::mailer;
using tarvo::testing::MailInstallation;

// Accepts every mail on 127.0.0.1, one connection after the other.
class SmtpSink {
 public:
  SmtpSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        Session(fd);
        ::close(fd);
      }
    });
  }
  ~SmtpSink() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static void Send(int fd, const char* s) { (void)!::send(fd, s, std::strlen(s), MSG_NOSIGNAL); }
  void Session(int fd) {
    Send(fd, "220 sink\r\n");
    std::string buffer;
    bool data = false;
    char chunk[65536];
    while (true) {
      const auto end = buffer.find("\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      if (data) {
        if (line == ".") {
          data = false;
          Send(fd, "250 queued\r\n");
        }
      } else if (line.rfind("DATA", 0) == 0) {
        data = true;
        Send(fd, "354 go ahead\r\n");
      } else if (line.rfind("QUIT", 0) == 0) {
        Send(fd, "221 bye\r\n");
        return;
      } else {
        Send(fd, "250 ok\r\n");
      }
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// One job: the mail built and sent, the acceptance recorded (flushed), the
// job marked finished and the position moved past it.
void Job(DeliveryRecord& record, const SmtpServer& server, const MailMessage& mail, int pk) {
  const Endpoint e{"1", "ENGLISH", "http://127.0.0.1:1/ws"};
  const std::string key = std::to_string(pk);
  const std::string text = RenderMessage(mail, NewRenderOptions(mail, false));
  const SmtpOutcome o = SendSmtp(server, mail.from.address, {"a@example.com"}, text, [&] {
    if (!record.Sent(e, key)) std::abort();
  });
  if (o.kind != SmtpOutcome::Kind::kSent) std::abort();
  if (!record.Finished(e, key) || !record.SetPosition(e, key)) std::abort();
}

double JobsPerSecond(bool flush, int jobs) {
  static SmtpSink sink;
  SmtpServer server;
  server.host = "127.0.0.1";
  server.port = sink.port();
  server.tls = TlsPolicy::kNone;
  MailMessage mail;
  mail.from = (*ParseAddressList("reports@example.com"))[0];
  mail.to = *ParseAddressList("a@example.com");
  mail.subject = "Monthly report";
  mail.body = "Hello,\n\nno report this month.\n";
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir =
      std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / ("record-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  double rate = 0;
  {
    auto opened = DeliveryRecord::Open(dir / "tarvo_excel_mail.record");
    if (!opened) std::abort();
    DeliveryRecord& record = **opened;
    record.set_flush(flush);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= jobs; ++i) Job(record, server, mail, i);
    rate = jobs / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove_all(dir);
  return rate;
}

// The installation, the service and the report objects of the loop.
class Loop {
 public:
  Loop()
      : mail_({TARVO_EXCEL_MAIL, TARVO_SCRIPT, TARVO_LIBRARY, TARVO_SHEET_HOST, TARVO_ADDIN,
               TARVO_MODEL_DB},
              "bench-password") {
    tarvo::testing::ReportServiceOptions options;
    options.password = "bench-password";
    options.stderr_file = mail_.File("service.err");
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    mail_.Configure({{"MAIL_FROM", "reports@example.com"},
                     {"MAIL_SMTP_SERVER", "127.0.0.1"},
                     {"MAIL_SMTP_PORT", std::to_string(sink_.port())},
                     {"MAIL_TLS", "none"}},
                    service_->url());
    ::setenv("TARVO_CLASS_REGISTRY", mail_.File("classes").c_str(), 1);
    ::setenv("TARVO_SERVICE_PASSWORD", "bench-password", 1);
    ::setenv("XDG_CONFIG_HOME", mail_.File("config").c_str(), 1);
    auto report = ComponentReportObject::Create(mail_.File("classes"));
    if (!report) throw std::runtime_error(report.status().message());
    auto client = ComponentReportObject::Create(mail_.File("classes"), kServiceClientClass);
    if (!client) throw std::runtime_error(client.status().message());
    report_ = std::move(*report);
    client_ = std::move(*client);
    const auto init = report_->CallNumber("fInit", {mail_.install().string()});
    if (!init || *init != 1) throw std::runtime_error("fInit: " + init.status().message());
  }
  // Queues `jobs` mail-only jobs and mails them in one pass; jobs/s.
  double Round(bool flush, int jobs) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < jobs; ++i) {
      sql += "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (" +
             std::to_string(++next_) + ", 'someone@example.com', 'bench');";
    }
    service_->Execute(sql + "COMMIT;");
    auto settings = LoadMailSettings(*report_);
    if (!settings) throw std::runtime_error(settings.status().message());
    const auto extra = LoadExtraSettings(mail_.install() / "tarvo_Excel_Report.mdb", &*settings);
    if (!extra) throw std::runtime_error(extra.message());
    auto opened = DeliveryRecord::Open(mail_.install() / "tarvo_excel_mail.record");
    if (!opened) throw std::runtime_error(opened.status().message());
    std::unique_ptr<DeliveryRecord> record = std::move(*opened);
    record->set_flush(flush);
    SmtpDelivery delivery(settings->smtp);
    CurlFetcher fetcher(CurlFetcher::Options{});
    JobLeases leases(*report_, *client_, "w1");
    std::ostringstream out, err;
    MailService service(*report_, *settings, delivery, fetcher, *record, out, err,
                        MailService::Options{}, &leases);
    const auto start = std::chrono::steady_clock::now();
    service.RunPass(nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer") != "0") {
      throw std::runtime_error("jobs left: " + err.str());
    }
    return jobs / seconds;
  }

 private:
  SmtpSink sink_;
  MailInstallation mail_;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  std::unique_ptr<ComponentReportObject> report_, client_;
  int next_ = 0;
};

void BM_MailServiceLoop(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  Loop loop;
  loop.Round(true, 5);  // starts the component's pieces
  double durable = 0, loose = 0;
  for (auto _ : state) {
    loose += loop.Round(false, 200);
    durable += loop.Round(true, 200);
  }
  state.counters["jobs_per_s"] = durable / state.iterations();
  state.counters["jobs_per_s_without_flushing"] = loose / state.iterations();
  state.counters["ratio"] = durable / loose;
}

void BM_RecordAlone(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  double durable = 0, loose = 0;
  for (auto _ : state) {
    loose = JobsPerSecond(false, 300);
    durable = JobsPerSecond(true, 300);
  }
  state.counters["jobs_per_s"] = durable;
  state.counters["jobs_per_s_without_flushing"] = loose;
  state.counters["ratio"] = durable / loose;
}

BENCHMARK(BM_MailServiceLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
