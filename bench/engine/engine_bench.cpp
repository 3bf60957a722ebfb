// Jobs per second through the report object (fQuery + the getters +
// fReport_Mail_Success, jobs without report code) against a local report
// service, compared with the same service calls made directly by the
// web-service client. The spreadsheet is a no-op application, so the figure
// is the engine's own cost over the service round trips.
//
//   build-engine/bin/engine_bench
#include "base/environment.h"
#include "base/process_state.h"
#include "engine/excel_session.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/Czu_Excel_Report.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/support/report_service.h"
#include "webservice/transport.h"

#include <benchmark/benchmark.h>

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
  void Open(const std::string&, int) override {}
  void Add(int) override {}
  void Close(int) override {}
};

class NullApplication final : public excel::Application {
 public:
  void SetVisible(int, bool) override {}
  void SetDisplayAlerts(int, bool) override {}
  excel::Workbooks& GetWorkbooks() override { return workbooks_; }
  std::string Version(int) override { return "16.0"; }
  excel::Application& GetApplication() override { return *this; }
  automation::Variant Run(const std::string&, const std::vector<std::string>&) override {
    return automation::Variant::I2(1);
  }
  void Quit() override {}

 private:
  NullWorkbooks workbooks_;
};

class NullFactory final : public excel::ApplicationFactory {
 public:
  std::shared_ptr<excel::Application> Create() override {
    return std::make_shared<NullApplication>();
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
    chars += report->fGet_PK_NO().size() + report->fGet_Report_Code().size() +
             report->fGet_Attachment_FLG().size() + report->fGet_Report_Name().size() +
             report->fGet_Mail_FROM().size() + report->fGet_Mail_To().size() +
             report->fGet_Mail_CC().size() + report->fGet_Mail_BCC().size() +
             report->fGet_Mail_SUBJECT().size() + report->fGet_Mail_BODY().size() +
             report->fGet_NEED_MAIL().size() + report->fGet_NEED_FAX().size() +
             report->fGet_FAX_NUMBER().size() + report->fGet_Attachment().size();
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
  engine::ResetState();
  engine::State().gs_WSDL = env.service->url();
  engine::State().gs_Service_Password = kPassword;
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
    chars += client
                 .wsm_Get_RstZipUnicode(
                     "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO", "0",
                     "0", "")
                 .size();
    chars +=
        client
            .wsm_Get_RstZipUnicode(
                "select * from Excel_Param_Attach_Buffer where MAS_PK_NO = " + std::to_string(pk),
                "0", "0", "")
            .size();
    if (client.wsm_Report_Mail_Operation("3", std::to_string(pk), "OK") != 1) {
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
  engine::ResetState();
}
BENCHMARK(BM_DirectClientJob)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
