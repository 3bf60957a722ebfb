// The add-in's report run against its parts, on answers of N rows x 10
// columns:
//
//   BM_ReportAgainstParts/N: every iteration times the add-in's report run
//     (ProduceReport on the answer the bench holds, read in place: decode,
//     parse, write, flush to disk), then the decoding alone (fUnZip_Rst of
//     the same answer) and then libxlsxwriter alone writing the same cells
//     (values converted in advance) with the same formats in constant-memory
//     mode. Counter ratio = report / (decode + libxlsxwriter).
//   BM_ReportPeakGrowth/N: the growth of the peak resident set of a forked
//     child while it runs the report, and while it runs libxlsxwriter alone.
//     Counter ratio_target = report growth / (2 x libxlsxwriter's + 8 MiB).
//   BM_MillionRowReportProcess: 1,000,000 rows: the answer is written to a
//     file; this program is started again as a fresh process that runs the
//     add-in's report job fed from that file (read as it goes, as a
//     streaming transport would hand it out) and, separately, from the whole
//     answer read into memory first (as the web-service client holds it).
//     Counters: that process's VmHWM in MiB.
//
//   BM_PartsFolder/procs:N: see below.
//
//   BM_ReportMacroThroughHost: 10,000 rows, the whole macro as the engine
//     runs it: Run over the pipes into tarvo_sheet_host, the add-in's query at
//     a real report service on loopback (SOAP, SQLite, zipped row set) and
//     the .xlsx; counters: the host's VmHWM before the first run and after.
//
//   build-x/bin/sheethost_bench
#include "base/process_state.h"
#include "codec/base64_codec.h"
#include "codec/payload.h"
#include "codec/text.h"
#include "excel/host_application.h"
#include "codec/payload_stream.h"
#include "parts_folder.h"
#include "report_job.h"
#include "rowset_stream.h"
#include "store/database.h"
#include "store/settings.h"
#include "tests/support/report_service.h"

#include "bench/support/peak_memory.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kColumns = 10;

// Ten columns: an id, four texts, four numbers and a date.
bool IsNumber(int c) { return c == 0 || (c >= 5 && c <= 8); }

std::string ModelXml() {
  std::ostringstream m;
  m << "<report><title>Benchmark</title><query>select * from bench_rows order by ID</query><columns>";
  for (int c = 0; c < kColumns; ++c) {
    m << "<column name=\"C" << c << "\" header=\"Column " << c << "\" type=\""
      << (IsNumber(c) ? "number" : c == 9 ? "date" : "text") << "\" width=\"14\"/>";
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

void AppendRow(int r, std::string& xml) {
  xml += "<row>";
  for (int c = 0; c < kColumns; ++c) {
    xml += "<C" + std::to_string(c) + ">" + Cell(r, c) + "</C" + std::to_string(c) + ">";
  }
  xml += "</row>";
}

std::string Payload(int rows) {
  std::string xml = "<rowset>";
  for (int r = 0; r < rows; ++r) AppendRow(r, xml);
  return tarvo::codec::EncodeRowSetPayload(xml + "</rowset>");
}

// Writes the payload of `rows` rows to path without holding it: rows ->
// UTF-16LE -> deflate -> Base64 with CR LF after every 76 characters.
void WritePayloadFile(int rows, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  z_stream zs{};
  deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  std::vector<std::uint8_t> zipped(1 << 20);
  std::string pending;  // compressed bytes not yet a whole line
  bool first_line = true;
  auto emit = [&](bool last) {
    std::size_t whole = last ? pending.size() : pending.size() / 57 * 57;
    std::string text;
    for (std::size_t i = 0; i < whole; i += 57) {
      if (!first_line) text += "\r\n";
      first_line = false;
      tarvo::codec::EncodeBase64Append(reinterpret_cast<const std::uint8_t*>(pending.data()) + i,
                                       std::min<std::size_t>(57, whole - i),
                                       tarvo::codec::kBase64Alphabet, 0, text);
    }
    std::fwrite(text.data(), 1, text.size(), out);
    pending.erase(0, whole);
  };
  auto deflate_some = [&](const std::string& utf16, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(utf16.data()));
    zs.avail_in = static_cast<uInt>(utf16.size());
    do {
      zs.next_out = zipped.data();
      zs.avail_out = static_cast<uInt>(zipped.size());
      deflate(&zs, flush);
      pending.append(reinterpret_cast<char*>(zipped.data()), zipped.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    emit(false);
  };
  std::string xml = "<rowset>";
  for (int r = 0; r < rows; ++r) {
    AppendRow(r, xml);
    if (xml.size() > (1 << 20)) {
      deflate_some(tarvo::codec::Utf8ToUtf16Le(xml), Z_NO_FLUSH);
      xml.clear();
    }
  }
  deflate_some(tarvo::codec::Utf8ToUtf16Le(xml + "</rowset>"), Z_FINISH);
  emit(true);
  deflateEnd(&zs);
  std::fclose(out);
}

class FilePayload final : public tarvo::codec::PayloadSource {
 public:
  explicit FilePayload(const std::string& path)
      : file_(std::fopen(path.c_str(), "rb")), size_(fs::file_size(path)) {}
  ~FilePayload() override { std::fclose(file_); }
  std::uint64_t size() const override { return size_; }
  std::size_t Read(char* out, std::size_t n) override { return std::fread(out, 1, n, file_); }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

class Service final : public tarvo::addin::QueryService {
 public:
  std::function<std::unique_ptr<tarvo::codec::PayloadSource>()> open;
  std::string Query(const std::string&, const std::string&, const std::string&,
                    const std::string&) override {
    return {};
  }
  std::unique_ptr<tarvo::codec::PayloadSource> OpenQuery(const std::string&, const std::string&,
                                                         const std::string&,
                                                         const std::string&) override {
    return open();
  }
};

// A folder with the model and a report folder, removed at the end.
struct Workspace {
  Workspace() {
    char tmpl[] = "/tmp/addin_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    fs::create_directories(dir / "models");
    fs::create_directories(dir / "reports");
    std::ofstream(dir / "models" / "BENCH.xml") << ModelXml();
    settings = {true, (dir / "models").string(), (dir / "reports").string(), ""};
  }
  ~Workspace() { fs::remove_all(dir); }
  tarvo::addin::ReportOutcome Run(Service& service) {
    return tarvo::addin::ProduceReport(settings, args, service);
  }
  fs::path dir;
  tarvo::addin::AddinSettings settings;
  tarvo::addin::ReportArguments args{"1", "http://127.0.0.1:1/", "ENGLISH", "42", "U", "u",
                                     "n", "O",                   "o",       "L",  "l", "BENCH"};
};

// The cells converted in advance, for libxlsxwriter alone.
struct Cells {
  std::vector<double> numbers;  // by row, for the number columns
  std::vector<std::string> texts;
  std::vector<lxw_datetime> dates;
};

Cells Prepare(int rows) {
  Cells cells;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (IsNumber(c)) {
        cells.numbers.push_back(std::stod(Cell(r, c)));
      } else if (c == 9) {
        cells.dates.push_back(lxw_datetime{2026, 1 + r % 12, 1 + r % 28, 0, 0, 0});
      } else {
        cells.texts.push_back(Cell(r, c));
      }
    }
  }
  return cells;
}

// libxlsxwriter alone: the workbook ProduceReport writes, from prepared values.
void WriteAlone(const Cells& cells, int rows, const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Report");
  lxw_format* title = workbook_add_format(wb);
  format_set_bold(title);
  format_set_font_size(title, 14);
  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_bottom(header, LXW_BORDER_THIN);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  for (lxw_col_t c = 0; c < kColumns; ++c) worksheet_set_column(ws, c, c, 14, nullptr);
  worksheet_freeze_panes(ws, 3, 0);
  worksheet_write_string(ws, 0, 0, "Benchmark", title);
  worksheet_write_string(ws, 1, 0, "User: u (U)    Organisation: o (O)", nullptr);
  for (lxw_col_t c = 0; c < kColumns; ++c) {
    worksheet_write_string(ws, 2, c, ("Column " + std::to_string(c)).c_str(), header);
  }
  std::size_t n = 0, t = 0, d = 0;
  for (int r = 0; r < rows; ++r) {
    const lxw_row_t row = 3 + r;
    for (lxw_col_t c = 0; c < kColumns; ++c) {
      if (IsNumber(c)) {
        worksheet_write_number(ws, row, c, cells.numbers[n++], nullptr);
      } else if (c == 9) {
        worksheet_write_datetime(ws, row, c, const_cast<lxw_datetime*>(&cells.dates[d++]), date);
      } else {
        worksheet_write_string(ws, row, c, cells.texts[t++].c_str(), nullptr);
      }
    }
  }
  worksheet_autofilter(ws, 2, 0, 2 + rows, kColumns - 1);
  workbook_close(wb);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// An answer of N rows, its cells prepared for libxlsxwriter alone, and a
// service that hands the answer out.
struct Fixture {
  explicit Fixture(int n) : rows(n), payload(Payload(n)), cells(Prepare(n)) {
    service.open = [this] { return tarvo::codec::ViewPayload(payload); };
  }
  int rows;
  std::string payload;
  Cells cells;
  Workspace ws;
  Service service;
};

void BM_ReportAgainstParts(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const int rows = f.rows;
  const std::string& payload = f.payload;
  const Cells& cells = f.cells;
  Workspace& ws = f.ws;
  Service& service = f.service;
  const std::string alone = (ws.dir / "alone.xlsx").string();
  double report = 0, decode = 0, xlsx = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto out = ws.Run(service);
    const auto t1 = Clock::now();
    std::string xml = tarvo::codec::fUnZip_Rst(payload);
    benchmark::DoNotOptimize(xml.data());
    const auto t2 = Clock::now();
    WriteAlone(cells, rows, alone);
    const auto t3 = Clock::now();
    if (!out.produced) state.SkipWithError(out.reason.c_str());
    report += Seconds(t0, t1);
    decode += Seconds(t1, t2);
    xlsx += Seconds(t2, t3);
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["report_ms"] = report / n * 1e3;
  state.counters["decode_ms"] = decode / n * 1e3;
  state.counters["xlsx_alone_ms"] = xlsx / n * 1e3;
  state.counters["ratio"] = report / (decode + xlsx);
  state.counters["payload_MB"] = payload.size() / 1e6;
}
BENCHMARK(BM_ReportAgainstParts)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The streamed reading alone: decoding and parsing every row, each value
// looked at, nothing written; and the decoding alone, piece by piece.
void BM_StreamedReading(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string payload = Payload(rows);
  std::vector<std::string> columns;
  for (int c = 0; c < kColumns; ++c) columns.push_back("C" + std::to_string(c));
  double parse = 0, decode = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      const auto source = tarvo::codec::ViewPayload(payload);
      tarvo::addin::RowSetStream stream(*source, columns);
      std::size_t total = 0;
      while (stream.Next()) {
        for (int c = 0; c < kColumns; ++c) total += stream.Value(c)->size();
      }
      benchmark::DoNotOptimize(total);
    }
    const auto t1 = Clock::now();
    {
      const auto source = tarvo::codec::ViewPayload(payload);
      tarvo::codec::PayloadDecoder decoder(*source);
      std::string_view piece;
      std::size_t total = 0;
      while (decoder.Next(&piece) == tarvo::codec::PayloadDecoder::Status::kText) {
        total += piece.size();
      }
      benchmark::DoNotOptimize(total);
    }
    const auto t2 = Clock::now();
    parse += Seconds(t0, t1);
    decode += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_parse_ms"] = parse / n * 1e3;
  state.counters["decode_pieces_ms"] = decode / n * 1e3;
}
BENCHMARK(BM_StreamedReading)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

using tarvo::bench::PeakGrowthKb;
using tarvo::bench::StatusKb;

void BM_ReportPeakGrowth(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const int rows = f.rows;
  const Cells& cells = f.cells;
  Workspace& ws = f.ws;
  Service& service = f.service;
  long report = 0, alone = 0;
  for (auto _ : state) {
    report = PeakGrowthKb([&] { benchmark::DoNotOptimize(ws.Run(service).produced); });
    alone = PeakGrowthKb([&] { WriteAlone(cells, rows, (ws.dir / "alone.xlsx").string()); });
  }
  state.counters["report_growth_MiB"] = report / 1024.0;
  state.counters["xlsx_alone_growth_MiB"] = alone / 1024.0;
  state.counters["ratio_to_target"] = report / (2.0 * alone + 8 * 1024);
}
BENCHMARK(BM_ReportPeakGrowth)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The fresh process: runs the report job once, prints "rows peak_kB".
int ReportProcess(const std::string& how, const std::string& payload_file) {
  Workspace ws;
  Service service;
  std::string held;
  if (how == "file") {
    service.open = [&] { return std::make_unique<FilePayload>(payload_file); };
  } else {
    held.resize(fs::file_size(payload_file));
    std::ifstream(payload_file, std::ios::binary).read(held.data(), held.size());
    service.open = [&] { return tarvo::codec::ViewPayload(held); };
  }
  const long before = StatusKb("VmHWM:");
  const auto out = ws.Run(service);
  if (!out.produced) {
    std::fprintf(stderr, "no report: %s\n", out.reason.c_str());
    return 1;
  }
  std::printf("%zu %ld %ld\n", out.rows, before, StatusKb("VmHWM:"));
  return 0;
}

void BM_MillionRowReportProcess(benchmark::State& state) {
  constexpr int kRows = 1000000;
  Workspace ws;
  const std::string payload_file = (ws.dir / "payload.txt").string();
  WritePayloadFile(kRows, payload_file);
  const std::string self = fs::read_symlink("/proc/self/exe");
  for (auto _ : state) {
    for (const char* how : {"file", "memory"}) {
      const std::string command =
          "'" + self + "' --report-process " + how + " '" + payload_file + "'";
      std::FILE* p = ::popen(command.c_str(), "r");
      std::size_t rows = 0;
      long before = 0, peak = 0;
      if (!p || std::fscanf(p, "%zu %ld %ld", &rows, &before, &peak) != 3) {
        state.SkipWithError("the report process failed");
      }
      if (p) ::pclose(p);
      state.counters[std::string(how) + "_rows"] = static_cast<double>(rows);
      state.counters[std::string(how) + "_peak_before_MiB"] = before / 1024.0;
      state.counters[std::string(how) + "_peak_MiB"] = peak / 1024.0;
    }
  }
  state.counters["payload_MB"] = fs::file_size(payload_file) / 1e6;
}
BENCHMARK(BM_MillionRowReportProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kHostRows = 10000;

void BM_ReportMacroThroughHost(benchmark::State& state) {
  Workspace ws;
  const fs::path& dir = ws.dir;
  const std::string folder = dir.string() + "/";
  fs::create_directories(dir / "log");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  fs::copy_file(TARVO_MODEL_DB, dir / "tarvo_Excel_Report_Model.mdb");

  std::ostringstream seed;
  seed << "create table bench_rows (ID integer primary key";
  for (int c = 0; c < kColumns; ++c) seed << ", C" << c;
  seed << "); insert into bench_rows with recursive n(r) as (select 0 union all select r + 1 "
          "from n where r < "
       << kHostRows - 1 << ") select r, r";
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

  tarvo::base::State().install_folder = folder;
  tarvo::store::fSave_Setting("MODEL_PATH", folder + "models");
  tarvo::store::fSave_Setting("MAIL_FILE_PATH", folder + "reports");
  tarvo::store::fSave_Setting("SERVICE_PASSWORD", "bench-secret");
  tarvo::store::CloseDB();

  tarvo::excel::HostOptions host_options;
  host_options.program = TARVO_SHEET_HOST;
  auto started = tarvo::excel::HostApplication::Start(host_options);
  if (!started) {
    state.SkipWithError(started.status().message().c_str());
    return;
  }
  const std::shared_ptr<tarvo::excel::HostApplication> host = *started;
  if (!host->GetWorkbooks().Open(REPORT_ADDIN, tarvo::excel::kLocale) ||
      !host->Run("Model_Report_Mail.xla!fMail_Init", {folder})) {
    state.SkipWithError("the host could not be prepared");
    return;
  }
  const double before = StatusKb("VmHWM:", host->pid()) / 1024.0;
  const std::vector<std::string> args{"1", service.url(), "ENGLISH", "42", "U", "u",
                                      "n", "O",           "o",       "L",  "l", "BENCH"};
  for (auto _ : state) {
    const auto answer = host->Run("Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report", args);
    if (!answer || *answer != tarvo::automation::Variant::I2(1))
      state.SkipWithError("the macro did not answer 1");
  }
  state.counters["rows"] = kHostRows;
  state.counters["host_peak_MiB_before"] = before;
  state.counters["host_peak_MiB_after"] = StatusKb("VmHWM:", host->pid()) / 1024.0;
  state.counters["xlsx_KiB"] = fs::file_size(dir / "reports" / "1_42.xlsx") / 1024.0;
  (void)host->Quit();  // the host ends with its object either way
  tarvo::base::ResetState();
}
BENCHMARK(BM_ReportMacroThroughHost)->Unit(benchmark::kMillisecond);

// BM_PartsFolder/procs:N: N processes (as N mail workers' hosts) each make
// kPartsReports reports of 100 rows x 10 columns, one after the other, with
// the workbook's temporary parts in a memory folder (/dev/shm) and, in the
// same iteration, in TMPDIR (the workspace's folder under /tmp). Counters:
// reports a second both ways, ratio = memory / TMPDIR.
constexpr int kPartsReports = 60;

// Seconds for procs processes to make their reports with the given parts
// policy; negative when a report failed.
double ReportsInProcesses(Workspace& ws, Service& service, int procs,
                          const tarvo::addin::PartsFolderPolicy& parts) {
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < procs; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      ws.settings.parts = parts;
      for (int i = 0; i < kPartsReports; ++i) {
        ws.args.PK_NO = std::to_string(p * kPartsReports + i);
        if (!ws.Run(service).produced) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  bool ok = true;
  for (const pid_t child : children) {
    int status = 0;
    const bool waited = ::waitpid(child, &status, 0) == child;  // every child, even after a failure
    ok = ok && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds = Seconds(start, Clock::now());
  for (const auto& e : fs::directory_iterator(ws.dir / "reports")) fs::remove(e.path());
  return ok ? seconds : -1;
}

void BM_PartsFolder(benchmark::State& state) {
  const int procs = static_cast<int>(state.range(0));
  Fixture f(100);
  fs::create_directories(f.ws.dir / "tmp");
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> old_tmpdir =
      old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", (f.ws.dir / "tmp").c_str(), 1);
  tarvo::addin::PartsFolderPolicy memory;
  memory.candidates = {"/dev/shm"};
  tarvo::addin::PartsFolderPolicy disk;  // no candidate: TMPDIR
  const auto model = tarvo::addin::ParseReportModel(ModelXml());
  if (!ChoosePartsFolder(WorkbookPartsBound(f.payload.size(), *model, 64), memory)) {
    state.SkipWithError("the 100-row report would not keep its parts in /dev/shm");
    return;
  }
  double in_memory = 0, in_tmpdir = 0;
  for (auto _ : state) {
    const double m = ReportsInProcesses(f.ws, f.service, procs, memory);
    const double d = ReportsInProcesses(f.ws, f.service, procs, disk);
    if (m < 0 || d < 0) {
      state.SkipWithError("a report failed");
      break;
    }
    in_memory += m;
    in_tmpdir += d;
    state.SetIterationTime(m);
  }
  if (old_tmpdir) {
    ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  const double reports = static_cast<double>(state.iterations()) * procs * kPartsReports;
  state.counters["memory_per_s"] = reports / in_memory;
  state.counters["tmpdir_per_s"] = reports / in_tmpdir;
  state.counters["ratio"] = in_tmpdir / in_memory;
}
BENCHMARK(BM_PartsFolder)
    ->ArgName("procs")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--report-process") return ReportProcess(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
