// Time and peak memory of a report run of 10,000 rows x 10 columns.
//
//   BM_ProduceReport: the add-in's run inside this process with the service's
//     answer prepared in advance: payload decoding, row reading and the
//     constant-memory .xlsx writing.
//   BM_ReportMacroThroughHost: the whole macro as the engine runs it: Run over
//     the pipes into tarvo_sheet_host, the add-in's query at a real report
//     service on loopback (SOAP, SQLite, zipped row set) and the .xlsx.
//
// Counters: rows written, and peak resident memory (VmHWM) of the process that
// wrote the report, before the first run and after the last, in MiB.
//
//   build-x/bin/sheethost_bench --benchmark_min_time=2
#include "base/process_state.h"
#include "codec/payload.h"
#include "codec/rowset.h"
#include "excel/host_application.h"
#include "report_job.h"
#include "store/database.h"
#include "store/settings.h"
#include "tests/support/report_service.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 10000;
constexpr int kColumns = 10;

// Peak resident set of a process in MiB, from /proc/<pid>/status.
double PeakRssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Ten columns: an id, four texts, four numbers and a date.
std::string ModelXml() {
  std::ostringstream m;
  m << "<report><title>Benchmark</title><query>select * from bench_rows order by ID</query>"
       "<columns>";
  for (int c = 0; c < kColumns; ++c) {
    const char* type = c == 0 || (c >= 5 && c <= 8) ? "number" : c == 9 ? "date" : "text";
    m << "<column name=\"C" << c << "\" header=\"Column " << c << "\" type=\"" << type
      << "\" width=\"14\"/>";
  }
  m << "</columns></report>";
  return m.str();
}

std::string Cell(int r, int c) {
  if (c == 0) return std::to_string(r);
  if (c <= 4) return "text " + std::to_string(c) + " of row " + std::to_string(r);
  if (c <= 8) return std::to_string(r * c) + ".25";
  char date[16];
  std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + r % 12, 1 + r % 28);
  return date;
}

std::string RowSetXml() {
  std::string xml = "<rowset>";
  for (int r = 0; r < kRows; ++r) {
    xml += "<row>";
    for (int c = 0; c < kColumns; ++c) {
      xml += "<C" + std::to_string(c) + ">" + Cell(r, c) + "</C" + std::to_string(c) + ">";
    }
    xml += "</row>";
  }
  return xml + "</rowset>";
}

fs::path TempFolder() {
  char tmpl[] = "/tmp/sheethost_bench_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  return tmpl;
}

class PreparedAnswer final : public tarvo::addin::QueryService {
 public:
  explicit PreparedAnswer(std::string payload) : payload_(std::move(payload)) {}
  std::string Query(const std::string&, const std::string&, const std::string&,
                    const std::string&) override {
    return payload_;
  }

 private:
  std::string payload_;
};

void BM_ProduceReport(benchmark::State& state) {
  const fs::path dir = TempFolder();
  fs::create_directories(dir / "models");
  fs::create_directories(dir / "reports");
  std::ofstream(dir / "models" / "BENCH.xml") << ModelXml();
  PreparedAnswer service(tarvo::codec::EncodeRowSetPayload(RowSetXml()));
  tarvo::addin::AddinSettings settings{true, (dir / "models").string(), (dir / "reports").string(),
                                       ""};
  const tarvo::addin::ReportArguments args{
      "1", "http://127.0.0.1:1/", "ENGLISH", "42", "U", "u", "n", "O", "o", "L", "l", "BENCH"};
  const double before = PeakRssMiB(::getpid());
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto out = tarvo::addin::ProduceReport(settings, args, service);
    if (!out.produced) state.SkipWithError(out.reason.c_str());
    rows = out.rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_MiB_before"] = before;
  state.counters["peak_MiB_after"] = PeakRssMiB(::getpid());
  state.counters["xlsx_KiB"] = fs::file_size(dir / "reports" / "1_42.xlsx") / 1024.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_ProduceReport)->Unit(benchmark::kMillisecond);

void BM_ReportMacroThroughHost(benchmark::State& state) {
  const fs::path dir = TempFolder();
  const std::string folder = dir.string() + "/";
  fs::create_directories(dir / "log");
  fs::create_directories(dir / "models");
  fs::create_directories(dir / "reports");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::ofstream(dir / "models" / "BENCH.xml") << ModelXml();
  fs::copy_file(TARVO_MODEL_DB, dir / "tarvo_Excel_Report_Model.mdb");

  std::ostringstream seed;
  seed << "create table bench_rows (ID integer primary key";
  for (int c = 0; c < kColumns; ++c) seed << ", C" << c;
  seed << "); insert into bench_rows with recursive n(r) as (select 0 union all select r + 1 "
          "from n where r < "
       << kRows - 1 << ") select r, r";
  for (int c = 1; c < kColumns; ++c) {
    if (c <= 4)
      seed << ", 'text " << c << " of row ' || r";
    else if (c <= 8)
      seed << ", r * " << c << " + 0.25";
    else
      seed << ", printf('2026-%02d-%02d', 1 + r % 12, 1 + r % 28)";
  }
  seed << " from n;";
  tarvo::testing::ReportServiceOptions options;
  options.seed_sql = seed.str();
  options.password = "bench-secret";
  tarvo::testing::ReportServiceProcess service(options);

  tarvo::engine::State().install_folder = folder;
  tarvo::store::fSave_Setting("MODEL_PATH", folder + "models");
  tarvo::store::fSave_Setting("MAIL_FILE_PATH", folder + "reports");
  tarvo::store::fSave_Setting("SERVICE_PASSWORD", "bench-secret");
  tarvo::store::CloseDB();

  tarvo::excel::HostOptions host_options;
  host_options.program = TARVO_SHEET_HOST;
  auto host = tarvo::excel::HostApplication::Start(host_options);
  host->GetWorkbooks().Open(REPORT_ADDIN, tarvo::excel::kLocale);
  host->Run("Model_Report_Mail.xla!fMail_Init", {folder});
  const double before = PeakRssMiB(host->pid());
  const std::vector<std::string> args{"1", service.url(), "ENGLISH", "42", "U", "u",
                                      "n", "O",           "o",       "L",  "l", "BENCH"};
  for (auto _ : state) {
    const auto answer = host->Run("Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report", args);
    if (answer != tarvo::automation::Variant::I2(1))
      state.SkipWithError("the macro did not answer 1");
  }
  state.counters["rows"] = kRows;
  state.counters["host_peak_MiB_before"] = before;
  state.counters["host_peak_MiB_after"] = PeakRssMiB(host->pid());
  state.counters["xlsx_KiB"] = fs::file_size(dir / "reports" / "1_42.xlsx") / 1024.0;
  host->Quit();
  tarvo::engine::ResetState();
  fs::remove_all(dir);
}
BENCHMARK(BM_ReportMacroThroughHost)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
