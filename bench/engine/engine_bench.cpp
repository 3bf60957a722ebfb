// Jobs per second through the report object (fQuery + the getters +
// fReport_Mail_Success, jobs without report code) against a local report
// service, compared with the same service calls made directly by the
// web-service client. The spreadsheet is a no-op application, so the figure
// is the engine's own cost over the service round trips: decoding the two
// answers, filling the job record and the four log lines of the preparation,
// which the direct calls do not do.
//
// BM_JobEndToEnd: jobs with a report (the demo STOCK_LEVEL model) through
// the report object with the real sheet host and add-in, against the sum of
// its parts measured in the same iteration, each side going first in turns:
// the four service calls made directly (job, report name, attachments,
// outcome), the report macro, and the host steps fQuery makes for every job
// (add-in open and fMail_Init, the empty workbook, closing the workbooks and
// hiding the host), made directly on a host of their own. Counters: ratio is
// end to end / sum of the parts; ratio_without_host_steps leaves the host
// steps out of the parts.
//
//   build/bin/engine_bench --benchmark_filter='Against|EndToEnd'
#include "base/environment.h"
#include "excel/host_application.h"
#include "base/process_state.h"
#include "engine/excel_session.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/Czu_Excel_Report.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/support/report_service.h"
#include "webservice/transport.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>

namespace {

using namespace tarvo;

constexpr int kBatch = 200;
constexpr char kPassword[] = "bench-password";

class NullWorkbooks final : public excel::Workbooks {
 public:
  base::Status Open(const std::string&, int) override { return {}; }
  base::Status Add(int) override { return {}; }
  base::Status Close(int) override { return {}; }
};

class NullApplication final : public excel::Application {
 public:
  base::Status SetVisible(int, bool) override { return {}; }
  base::Status SetDisplayAlerts(int, bool) override { return {}; }
  excel::Workbooks& GetWorkbooks() override { return workbooks_; }
  base::Result<std::string> Version(int) override { return std::string("16.0"); }
  excel::Application& GetApplication() override { return *this; }
  base::Result<automation::Variant> Run(const std::string&,
                                        const std::vector<std::string>&) override {
    return automation::Variant::I2(1);
  }
  base::Status Quit() override { return {}; }

 private:
  NullWorkbooks workbooks_;
};

class NullFactory final : public excel::ApplicationFactory {
 public:
  base::Result<std::shared_ptr<excel::Application>> Create() override {
    return std::shared_ptr<excel::Application>(std::make_shared<NullApplication>());
  }
};

// One job row per key in [first, first + count).
std::string JobBatch(long first, int count) {
  std::string sql;
  for (long pk = first; pk < first + count; ++pk) {
    sql +=
        "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, USER_ID, USER_NAME, NAME, ORG_ID, "
        "ORG_NAME, LOC_ID, LOC_NAME, REPORT_CODE, MAIL_FROM, MAIL_TO, MAIL_CC, MAIL_BCC, "
        "MSG_SUBJECT, MSG_HEADER, MSG_BODY, MSG_FOOTER, FAX_NUMBER) VALUES (" +
        std::to_string(pk) +
        ", 'U1', 'User', '', 'O1', 'Org', 'L1', 'Loc', '', 'from@example.org', "
        "'to@example.org', '', '', 'Monthly figures', 'Dear reader,', 'The report is "
        "attached.', 'Regards', '');\n";
  }
  return sql;
}

// The fourteen getters the mail service reads a job with; their total length.
std::size_t ReadJob(Czu_Excel_Report& report) {
  return report.fGet_PK_NO().size() + report.fGet_Report_Code().size() +
         report.fGet_Attachment_FLG().size() + report.fGet_Report_Name().size() +
         report.fGet_Mail_FROM().size() + report.fGet_Mail_To().size() +
         report.fGet_Mail_CC().size() + report.fGet_Mail_BCC().size() +
         report.fGet_Mail_SUBJECT().size() + report.fGet_Mail_BODY().size() +
         report.fGet_NEED_MAIL().size() + report.fGet_NEED_FAX().size() +
         report.fGet_FAX_NUMBER().size() + report.fGet_Attachment().size();
}

// The three calls fQuery and the success report make for a job without a
// report, made directly; false when the outcome is not recorded.
bool DirectJob(clsws_zuRPT_OC4J& client, long pk, std::size_t* chars) {
  *chars += client
                .wsm_Get_RstZipUnicode(
                    "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO", "0",
                    "0", "")
                .size();
  *chars +=
      client
          .wsm_Get_RstZipUnicode(
              "select * from Excel_Param_Attach_Buffer where MAS_PK_NO = " + std::to_string(pk),
              "0", "0", "")
          .size();
  return client.wsm_Report_Mail_Operation("3", std::to_string(pk), "OK") == 1;
}

struct Environment {
  std::unique_ptr<tarvo::testing::TempDir> dir;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service;
  std::string folder;
  long next_pk = 1;

  Environment() {
    dir = std::make_unique<tarvo::testing::TempDir>("tarvo-engine-bench");
    folder = dir->path().string() + "/";
    std::filesystem::create_directory(folder + "log");
    std::filesystem::copy_file(TARVO_MODEL_DB, folder + "tarvo_Excel_Report_Model.mdb");
    setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    service = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
  }

  // Queues the next batch of jobs; returns the first key.
  long Refill() {
    const long first = next_pk;
    service->Execute(JobBatch(first, kBatch));
    next_pk += kBatch;
    return first;
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

void BM_ReportObjectJob(benchmark::State& state) {
  Environment& env = Env();
  NullFactory factory;
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.spreadsheets = &factory});
  setenv("TARVO_SERVICE_PASSWORD", kPassword, 1);
  const std::string url = env.service->url();
  auto report = std::make_unique<Czu_Excel_Report>();
  if (report->fInit(env.folder) != 1) state.SkipWithError("fInit failed");
  int left = 0;
  std::size_t chars = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      env.Refill();
      left = kBatch;
      state.ResumeTiming();
    }
    if (report->fQuery("1", url, "ENGLISH", "") != 1) {
      state.SkipWithError("fQuery did not fetch a job");
      break;
    }
    chars += ReadJob(*report);
    if (report->fReport_Mail_Success(url, "ENGLISH") != 1) {
      state.SkipWithError("fReport_Mail_Success failed");
      break;
    }
    --left;
  }
  benchmark::DoNotOptimize(chars);
  state.counters["jobs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  report.reset();
  // Drain what is left so the next benchmark starts from an empty queue.
  env.service->Execute("DELETE FROM Excel_Param_Mas_Buffer");
  environment.reset();
  unsetenv("TARVO_SERVICE_PASSWORD");
}
BENCHMARK(BM_ReportObjectJob)->UseRealTime()->MinTime(3.0);

void BM_DirectClientJob(benchmark::State& state) {
  Environment& env = Env();
  base::ResetState();
  base::State().gs_WSDL = env.service->url();
  base::State().gs_Service_Password = kPassword;
  clsws_zuRPT_OC4J client;
  long pk = 0;
  int left = 0;
  std::size_t chars = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      pk = env.Refill();
      left = kBatch;
      state.ResumeTiming();
    }
    // The same three calls fQuery and the success report make for such a job.
    if (!DirectJob(client, pk, &chars)) {
      state.SkipWithError("Report_Mail_Operation failed");
      break;
    }
    ++pk;
    --left;
  }
  benchmark::DoNotOptimize(chars);
  state.counters["jobs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  env.service->Execute("DELETE FROM Excel_Param_Mas_Buffer");
  base::ResetState();
}
BENCHMARK(BM_DirectClientJob)->UseRealTime()->MinTime(3.0);

// The two above interleaved, a job each per iteration, which goes first
// taking turns, so that a change of the machine's load falls on both alike. Counter ratio = the report
// object's jobs per second / the direct client's.
void BM_ReportObjectAgainstDirect(benchmark::State& state) {
  Environment& env = Env();
  NullFactory factory;
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.spreadsheets = &factory});
  setenv("TARVO_SERVICE_PASSWORD", kPassword, 1);
  const std::string url = env.service->url();
  auto report = std::make_unique<Czu_Excel_Report>();
  if (report->fInit(env.folder) != 1) state.SkipWithError("fInit failed");
  clsws_zuRPT_OC4J client;
  using Clock = std::chrono::steady_clock;
  double object = 0, direct = 0;
  long pk = 0;
  int left = 0;
  std::size_t chars = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      pk = env.Refill();
      left = kBatch;
      // A refill comes every kBatch / 2 iterations, an even number, and the
      // first job after the bench's own writes to the service's database is
      // answered more slowly: the extra turn hands that job to each side in
      // turn instead of always to the same one.
      ++turn;
      state.ResumeTiming();
    }
    // The direct calls take the first queued job, the report object the
    // next, in turns, so that neither always follows the other's write.
    const bool object_first = (turn++ & 1) == 0;
    double object_s = 0, direct_s = 0;
    auto run_object = [&] {
      const auto a = Clock::now();
      const bool ok = report->fQuery("1", url, "ENGLISH", "") == 1 &&
                      (chars += ReadJob(*report), true) &&
                      report->fReport_Mail_Success(url, "ENGLISH") == 1;
      object_s = std::chrono::duration<double>(Clock::now() - a).count();
      return ok;
    };
    auto run_direct = [&](long key) {
      const auto a = Clock::now();
      base::State().gs_WSDL = url;
      const bool ok = DirectJob(client, key, &chars);
      direct_s = std::chrono::duration<double>(Clock::now() - a).count();
      return ok;
    };
    ++pk;
    const bool ok =
        object_first ? run_object() && run_direct(pk) : run_direct(pk - 1) && run_object();
    if (!ok) {
      state.SkipWithError("a job failed");
      break;
    }
    object += object_s;
    direct += direct_s;
    ++pk;
    left = left >= 2 ? left - 2 : 0;
  }
  benchmark::DoNotOptimize(chars);
  const double n = static_cast<double>(state.iterations());
  state.counters["object_ms"] = object / n * 1e3;
  state.counters["direct_ms"] = direct / n * 1e3;
  state.counters["ratio"] = direct / object;
  report.reset();
  env.service->Execute("DELETE FROM Excel_Param_Mas_Buffer");
  environment.reset();
  unsetenv("TARVO_SERVICE_PASSWORD");
}
BENCHMARK(BM_ReportObjectAgainstDirect)->UseRealTime()->MinTime(3.0);

// One job a key, with a report, in [first, first + count).
std::string ReportJobBatch(long first, int count) {
  std::string sql = JobBatch(first, count);
  for (std::size_t at; (at = sql.find("'Loc', ''")) != std::string::npos;) {
    sql.replace(at, 9, "'Loc', 'STOCK_LEVEL'");
  }
  return sql;
}

void BM_JobEndToEnd(benchmark::State& state) {
  tarvo::testing::TempDir dir("tarvo-job-bench");
  const std::string folder = dir.path().string() + "/";
  for (const char* d : {"log", "bin", "models", "reports", "config"}) {
    std::filesystem::create_directories(dir.path() / d);
  }
  setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
  std::filesystem::copy_file(TARVO_MODEL_DB, folder + "tarvo_Excel_Report_Model.mdb");
  std::filesystem::create_symlink(TARVO_SHEET_HOST, folder + "bin/tarvo_sheet_host");
  std::filesystem::create_symlink(REPORT_ADDIN, folder + "Model_Report_Mail.xla");
  std::filesystem::copy_file(std::string(MODELS_DIR) + "/STOCK_LEVEL.xml",
                             folder + "models/STOCK_LEVEL.xml");
  tarvo::testing::ReportServiceOptions options;
  options.demo = true;
  options.password = kPassword;
  tarvo::testing::ReportServiceProcess service(options);
  const std::string url = service.url();
  service.Execute("DELETE FROM Excel_Param_Mas_Buffer");

  base::ResetState();
  base::State().install_folder = folder;
  store::fSave_Setting("SERVICE_PASSWORD", kPassword);
  store::fSave_Setting("MODEL_PATH", folder + "models");
  store::fSave_Setting("MAIL_FILE_PATH", folder + "reports");
  auto report = std::make_unique<Czu_Excel_Report>();
  if (report->fInit(folder) != 1) state.SkipWithError("fInit failed");

  // The parts: a host of their own, started once, and the client.
  tarvo::excel::HostOptions host_options;
  host_options.program = TARVO_SHEET_HOST;
  auto started = tarvo::excel::HostApplication::Start(host_options);
  if (!started) {
    state.SkipWithError(started.status().message().c_str());
    return;
  }
  const std::shared_ptr<tarvo::excel::HostApplication> host = *started;
  clsws_zuRPT_OC4J client;
  const std::string addin = folder + "Model_Report_Mail.xla";

  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
  };
  double whole = 0, parts = 0, host_steps = 0;
  long next = 1;
  std::size_t turn = 0;
  for (auto _ : state) {
    // Two jobs: the first for the report object, the second for the parts.
    service.Execute(ReportJobBatch(next, 2));
    const long pk = next + 1;
    next += 2;
    auto run_object = [&] {
      const auto t0 = Clock::now();
      const bool ok = report->fQuery("1", url, "ENGLISH", "") == 1 &&
                      report->fReport_Mail_Success(url, "ENGLISH") == 1;
      benchmark::DoNotOptimize(report->fGet_PK_NO().size() + report->fGet_Mail_To().size());
      whole += since(t0);
      return ok;
    };
    // What fQuery asks of the host for every job besides the report macro:
    // open the add-in and run fMail_Init before the fetch, add the empty
    // workbook before the run, close the workbooks and hide the host after it.
    // A step gives true when every operation in it succeeded.
    auto host_step = [&](auto&& step) {
      const auto t = Clock::now();
      const bool done = step();
      host_steps += since(t);
      return done;
    };
    auto run_parts = [&] {
      const auto t0 = Clock::now();
      auto& books = host->GetWorkbooks();
      bool steps = host_step([&] {
        return books.Open(addin, tarvo::excel::kLocale).ok() &&
               host->Run("Model_Report_Mail.xla!fMail_Init", {folder}).ok();
      });
      base::State().gs_WSDL = url;
      const std::string job = client.wsm_Get_RstZipUnicode(
          "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO", "0", "0", "");
      const std::string name = client.wsm_Get_RstZipUnicode(
          "select REPORT_NAME from excel_report where char_set = 'ENGLISH' and report_code = "
          "'STOCK_LEVEL'",
          "0", "0", "");
      const std::string attachments = client.wsm_Get_RstZipUnicode(
          "select * from Excel_Param_Attach_Buffer where MAS_PK_NO = " + std::to_string(pk), "0",
          "0", "");
      benchmark::DoNotOptimize(job.size() + name.size() + attachments.size());
      steps = host_step([&] { return books.Add(tarvo::excel::kLocale).ok(); }) && steps;
      const auto answer = host->Run("Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report",
                                    {"1", url, "ENGLISH", std::to_string(pk), "U1", "User", "",
                                     "O1", "Org", "L1", "Loc", "STOCK_LEVEL"});
      steps = host_step([&] {
                return books.Close(tarvo::excel::kLocale).ok() &&
                       host->SetVisible(tarvo::excel::kLocale, false).ok();
              }) &&
              steps;
      const bool ok = steps && answer && *answer == automation::Variant::I2(1) &&
                      client.wsm_Report_Mail_Operation("3", std::to_string(pk), "OK") == 1;
      parts += since(t0);
      return ok;
    };
    // Each side goes first in turns: the first call after the bench's own
    // writes to the service's database is answered more slowly.
    const bool object_first = (turn++ & 1) == 0;
    const bool ok = object_first ? run_object() && run_parts() : run_parts() && run_object();
    if (!ok) {
      state.SkipWithError("a job failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["end_to_end_ms"] = whole / n * 1e3;
  state.counters["parts_ms"] = parts / n * 1e3;
  state.counters["host_steps_ms"] = host_steps / n * 1e3;
  state.counters["ratio"] = whole / parts;
  // Against the service calls and the report macro alone, as the parts were
  // counted before the host steps were added to them.
  state.counters["ratio_without_host_steps"] = whole / (parts - host_steps);
  (void)host->Quit();  // the host ends with its object either way
  report.reset();
  store::CloseDB();
  base::ResetState();
  unsetenv("XDG_CONFIG_HOME");
}
BENCHMARK(BM_JobEndToEnd)->UseRealTime()->MinTime(5.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
