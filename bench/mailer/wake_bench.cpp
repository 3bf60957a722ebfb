// Time from queueing a job to its .eml file in the mail service's outbox, over
// the real programs on loopback: the report service, tarvo_excel_mail with
// --outbox, the component and the sheet host. Jobs are mail-only (no report)
// and queued one after the other, each after a pause of 50 to 1050 ms
// (uniform, the same pseudo-random pauses in every mode) once the previous
// one's mail is out: the pass that sent it has ended, and a job comes at any
// moment of a polling service's interval, as jobs do.
//
//   polling:  no notification; the mail service passes every MAIL_INTERVAL
//             (1 s, the shortest interval) - the anchor
//   sql:      MAIL_INTERVAL 300, the job inserted with SQL into the service's
//             SQLite file, noticed by the service's watch and notified
//   json:     MAIL_INTERVAL 300, the job POSTed to /tarvo_WebService/jobs
//
// Counters: p50_ms and p99_ms of the jobs, and p50_ratio / p99_ratio to the
// polling figures of the same run. Run: build/bin/tarvo_wake_bench
#include "tests/support/job_client.h"
#include "tests/support/loopback.h"
#include "tests/support/mail_installation.h"
#include "tests/support/report_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvo::testing::MailInstallation;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPassword = "bench-password";

enum class Mode { kPolling, kSql, kJson };

struct Percentiles {
  double p50 = 0, p99 = 0;
};
Percentiles g_anchor;  // the polling figures

// One installation, service and mail service for a mode.
class Setup {
 public:
  explicit Setup(Mode mode)
      : mode_(mode),
        mail_({TARVO_EXCEL_MAIL, TARVO_SCRIPT, TARVO_LIBRARY, TARVO_SHEET_HOST, TARVO_ADDIN,
               TARVO_MODEL_DB},
              kPassword) {
    const int port = tarvo::testing::UnusedLoopbackPort();
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    options.stderr_file = mail_.File("service.err");
    if (mode != Mode::kPolling) {
      options.seed_sql =
          "INSERT INTO Excel_Service_Setting (SET_CODE, SET_VALUE) VALUES "
          "('MAIL_SOCKET_SERVER', '127.0.0.1'), ('MAIL_SOCKET_PORT', '" +
          std::to_string(port) + "');";
    }
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    mail_.Configure({{"MAIL_INTERVAL", mode == Mode::kPolling ? "1" : "300"},
                     {"MAIL_OVERTIME_DAYS", "30"},
                     {"MAIL_FROM", "reports@example.com"},
                     {"MAIL_SOCKET_SERVER", "127.0.0.1"},
                     {"MAIL_SOCKET_PORT", std::to_string(port)}},
                    service_->url());
    mailer_ = mail_.Spawn({TARVO_EXCEL_MAIL, "--install", mail_.install().string(), "--outbox",
                           mail_.File("outbox").string()},
                          "mail");
    // The first job also starts the sheet host; it is not counted.
    Queue(1);
    if (!Mailed(1, 60s)) throw std::runtime_error("the first job was not mailed");
  }
  ~Setup() { MailInstallation::Stop(mailer_, true); }

  void Queue(int pk) {
    const std::string to = "someone" + std::to_string(pk) + "@example.com";
    if (mode_ == Mode::kJson) {
      const auto answer = tarvo::testing::PostJob(
          service_->url(), "{\"MAIL_TO\": \"" + to + "\", \"MSG_SUBJECT\": \"bench\"}", kPassword);
      if (answer.status != 201) throw std::runtime_error("enqueue failed: " + answer.body);
    } else {
      service_->Execute("INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (" +
                        std::to_string(pk) + ", '" + to + "', 'bench')");
    }
  }
  bool Mailed(int pk, std::chrono::milliseconds limit) {
    const std::filesystem::path eml = mail_.File("outbox/1_" + std::to_string(pk) + ".eml");
    const auto deadline = Clock::now() + limit;
    while (!std::filesystem::exists(eml)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  Mode mode_;
  MailInstallation mail_;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  pid_t mailer_ = -1;
};

Percentiles Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.50), at(0.99)};
}

void BM_QueuedToOutbox(benchmark::State& state, Mode mode) {
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Setup setup(mode);
    std::vector<double> latencies;
    std::mt19937 random(15);
    std::uniform_int_distribution<int> pause_ms(50, 1050);
    for (int pk = 2; pk < jobs + 2; ++pk) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      const auto start = Clock::now();
      setup.Queue(pk);
      if (!setup.Mailed(pk, 30s)) {
        state.SkipWithError(("job " + std::to_string(pk) + " was not mailed").c_str());
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const Percentiles p = Of(latencies);
    if (mode == Mode::kPolling) g_anchor = p;
    state.SetIterationTime(p.p50 / 1000.0);
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    if (g_anchor.p50 > 0) {
      state.counters["p50_ratio"] = p.p50 / g_anchor.p50;
      state.counters["p99_ratio"] = p.p99 / g_anchor.p99;
    }
  }
}

// The anchor first: the ratios of the others refer to it.
BENCHMARK_CAPTURE(BM_QueuedToOutbox, polling, Mode::kPolling)
    ->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueuedToOutbox, sql, Mode::kSql)
    ->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueuedToOutbox, json, Mode::kJson)
    ->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
