// Jobs per second of N mail workers (tarvo_excel_mail --once --workers N)
// against one worker, on a report service with SQLite and with PostgreSQL,
// for mail-only jobs and for jobs with a 100-row report. Each run starts from
// a fresh queue and must mail every job exactly once (one outbox file and one
// MAILED history row per job), or the benchmark fails. The whole run is timed:
// the workers' start (each with its own report object and sheet host) and
// their passes. The queues are long enough that the start (BM_WorkersStart:
// the same run on an empty queue) is a few per cent of the shortest run, so
// the figures show how the workers share the queue, not how long eight
// processes take to load their libraries.
//
// Counters: jobs_per_s, and vs_one = jobs_per_s / jobs_per_s of one worker in
// the same run and configuration (the target is vs_one >= 0.7 * N). One
// worker runs again after all the others (BM_WorkersOneAgain): the summary at
// the end gives vs_one against the faster of the two one-worker runs, so
// that an anchor slowed by what ran just before the benchmark (see Kept
// below) does not make the others look better.
#include "tests/support/mail_runs.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/report_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {


constexpr char kPassword[] = "workers-bench-service-secret";
constexpr int kMailOnlyJobs = 4800;
constexpr int kReportJobs = 1600;

constexpr char kModel[] = R"(<?xml version="1.0" encoding="utf-8"?>
<report>
  <title>Benchmark rows</title>
  <query>select ROW_NO, ITEM, AMOUNT from bench_rows order by ROW_NO</query>
  <columns>
    <column name="ROW_NO" header="Row" type="number" width="8"/>
    <column name="ITEM" header="Item" type="text" width="20"/>
    <column name="AMOUNT" header="Amount" type="number" width="12"/>
  </columns>
</report>
)";

std::string Seed(int jobs, bool report) {
  std::string sql;
  if (report) {
    sql += "create table bench_rows (ROW_NO integer primary key, ITEM text, AMOUNT double "
           "precision); insert into bench_rows (ROW_NO, ITEM, AMOUNT) values ";
    for (int r = 1; r <= 100; ++r)
      sql += (r > 1 ? ", (" : "(") + std::to_string(r) + ", 'Item number " + std::to_string(r) +
             "', " + std::to_string(r * 12.5) + ")";
    sql += "; insert into excel_report (report_code, char_set, REPORT_NAME, MODEL_FILE) values "
           "('BENCH_100', 'ENGLISH', 'Benchmark rows', 'BENCH_100.xlsx');";
  }
  if (jobs == 0) return sql;
  sql += "insert into Excel_Param_Mas_Buffer (PK_NO, NAME, MAIL_FROM, MAIL_TO, MSG_SUBJECT, "
         "MSG_BODY, REPORT_CODE) values ";
  for (int j = 1; j <= jobs; ++j)
    sql += (j > 1 ? ", (" : "(") + std::to_string(j) +
           ", 'Job', 'reports@example.com', 'someone@example.com', 'Report', 'Body', '" +
           (report ? "BENCH_100" : "") + "')";
  return sql + ";";
}

// What the runs leave (each service's folder, each installation with its
// outbox and reports), removed when the benchmark ends instead of after each
// run. On a file system that avoids reusing inodes freed a minute or so ago
// (ext4 without a journal, as on the test machine), every file made soon
// after many were removed is found by scanning past each of them: removing
// one run's 4,800 mails before the next run slowed that run's mails, and the
// more so the later the run came (the runs with more workers come later).
struct Leftovers {
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service;
  std::unique_ptr<tarvo::testing::MailInstallation> install;
};
std::vector<Leftovers>& Kept() {
  static std::vector<Leftovers> kept;
  return kept;
}

// Jobs per second of the runs of one configuration.
struct ConfigRates {
  std::map<int, double> by_workers;
  double one_again = 0;  // one worker after all the others; 0: not run
};
// By configuration (postgres, report).
std::map<std::pair<bool, bool>, ConfigRates>& Rates() {
  static std::map<std::pair<bool, bool>, ConfigRates> rates;
  return rates;
}

// One timed run of `--once --workers N` on a fresh queue of `jobs` jobs; every
// job must be mailed exactly once. Gives the run's seconds, or an error text.
struct RunResult {
  double seconds = 0;
  std::string error;
};

RunResult TimedRun(int workers, bool postgres, bool report, int jobs) {
  tarvo::testing::ReportServiceOptions options;
  options.password = kPassword;
  options.seed_sql = Seed(jobs, report);
  if (postgres)
    options.extra_args = {"--db", tarvo::testing::SharedPostgresCluster().CreateDatabase()};
  auto kept_service = std::make_unique<tarvo::testing::ReportServiceProcess>(options);
  tarvo::testing::ReportServiceProcess& service = *kept_service;
  auto install = tarvo::testing::OutboxInstallation(
      {TARVO_EXCEL_MAIL, TARVO_SCRIPT, TARVO_LIBRARY, TARVO_SHEET_HOST, TARVO_ADDIN,
       TARVO_MODEL_DB},
      kPassword, service.url(), {{"BENCH_100.xml", kModel}});

  const auto start = std::chrono::steady_clock::now();
  const auto run = tarvo::testing::FinishMail(
      *install,
      tarvo::testing::StartMail(*install, {"--once", "--workers", std::to_string(workers)},
                                "run"),
      "run");
  RunResult result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::string history = service.QueryValue(
      "select count(*) || ' ' || count(distinct PK_NO) from Excel_Mail_History where OUTCOME = "
      "'MAILED'");
  const std::string expected = std::to_string(jobs) + " " + std::to_string(jobs);
  if (run.status != 0 || history != expected ||
      tarvo::testing::OutboxFiles(*install).size() != static_cast<size_t>(jobs))
    result.error = "not every job was mailed exactly once: history " + history + ", status " +
                   std::to_string(run.status) + ": " + run.err;
  service.Stop();
  Kept().push_back({std::move(kept_service), std::move(install)});
  return result;
}

bool TooManyWorkers(benchmark::State& state, int workers) {
  if (workers <= static_cast<int>(std::thread::hardware_concurrency())) return false;
  state.SkipWithError("more workers than cores");
  return true;
}

// Runs the iterations of `workers` workers; jobs per second, or 0 when a run
// failed.
double MeasureWorkers(benchmark::State& state, int workers, bool postgres, bool report) {
  const int jobs = report ? kReportJobs : kMailOnlyJobs;
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const RunResult run = TimedRun(workers, postgres, report, jobs);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return 0;
    }
    state.SetIterationTime(run.seconds);
    seconds += run.seconds;
    ++runs;
  }
  const double rate = runs * jobs / seconds;
  state.counters["jobs_per_s"] = rate;
  return rate;
}

void BM_Workers(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const bool postgres = state.range(1) != 0;
  const bool report = state.range(2) != 0;
  if (TooManyWorkers(state, workers)) return;
  const double rate = MeasureWorkers(state, workers, postgres, report);
  if (rate == 0) return;
  auto& rates = Rates()[{postgres, report}].by_workers;
  rates[workers] = rate;
  if (rates.count(1)) state.counters["vs_one"] = rate / rates[1];
}

// The fixed part of every run above: N workers started on an empty queue
// (each loads the report object, starts its sheet host, finds nothing and
// ends), on SQLite.
void BM_WorkersStart(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  if (TooManyWorkers(state, workers)) return;
  for (auto _ : state) {
    const RunResult run = TimedRun(workers, false, false, 0);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}

BENCHMARK(BM_WorkersStart)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Arguments: workers, PostgreSQL (1) or SQLite (0), 100-row report (1) or
// mail only (0). One worker first in every configuration: it is the anchor.
void Arguments(benchmark::internal::Benchmark* b) {
  for (int postgres : {0, 1})
    for (int report : {0, 1})
      for (int workers : {1, 2, 4, 8}) b->Args({workers, postgres, report});
}

BENCHMARK(BM_Workers)
    ->Apply(Arguments)
    ->ArgNames({"workers", "postgres", "report"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// One worker again, after all the runs above. Arguments: PostgreSQL, report.
void BM_WorkersOneAgain(benchmark::State& state) {
  const bool postgres = state.range(0) != 0;
  const bool report = state.range(1) != 0;
  const double rate = MeasureWorkers(state, 1, postgres, report);
  if (rate > 0) Rates()[{postgres, report}].one_again = rate;
}

BENCHMARK(BM_WorkersOneAgain)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"postgres", "report"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// vs_one of every configuration against the faster of its one-worker runs.
void Summary() {
  if (Rates().empty()) return;
  std::printf("\nvs_one against the faster one-worker run (target 0.7 x N):\n");
  for (const auto& [config, rates] : Rates()) {
    const auto first = rates.by_workers.find(1);
    if (first == rates.by_workers.end()) continue;
    const double anchor = std::max(first->second, rates.one_again);
    std::printf("  %-10s %-9s one worker %6.1f/s", config.first ? "PostgreSQL" : "SQLite",
                config.second ? "report" : "mail only", first->second);
    if (rates.one_again > 0) std::printf(", again %6.1f/s", rates.one_again);
    for (const auto& [workers, rate] : rates.by_workers) {
      if (workers < 2) continue;
      const double vs_one = rate / anchor;
      std::printf("  N=%d %.2f%s", workers, vs_one, vs_one >= 0.7 * workers ? "" : " (missed)");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  return 0;
}
