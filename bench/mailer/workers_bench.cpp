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
// The machine's own share: the same jobs split over N copies of the whole
// set-up that share nothing but the machine (isolated:1; each copy its own
// report service and database, its own installation, one worker), started
// together and timed until the last one ends. Their jobs per second over one
// worker's is what N workers could reach if sharing the queue cost nothing;
// N workers on one queue over N copies (`vs_copies`) is the share that the
// queue itself costs.
//
// Each configuration runs its worker counts twice, there and back (1, 2, 4,
// 8, then 8, 4, 2, 1, the copies beside each count), so that a drift of the
// machine over the runs (this file system slows as the kept runs' files pile
// up, and after many files were removed, see Kept below) weighs on every
// worker count alike rather than on the later ones. Counters: jobs_per_s, and
// in the first pass vs_one = jobs_per_s / jobs_per_s of one worker in that
// pass. The summary at the end gives vs_one of both passes together (jobs
// over seconds of the two runs, against the same of the two one-worker runs);
// the target is vs_one >= 0.7 * N. It also gives vs_one against the faster
// one-worker run alone, the stricter reading, and the copies' vs_one beside
// it.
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
constexpr int kMailOnlyJobs = 9600;
constexpr int kReportJobs = 3200;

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

// The runs of one configuration: by worker count, per pass, jobs and seconds.
struct Tally {
  double jobs = 0;
  double seconds = 0;
  double Rate() const { return seconds > 0 ? jobs / seconds : 0; }
};
struct ConfigRates {
  std::map<int, Tally> by_workers[2];  // by pass
  std::map<int, Tally> copies[2];      // by pass: N copies of one worker
};
// By configuration (postgres, report).
std::map<std::pair<bool, bool>, ConfigRates>& Rates() {
  static std::map<std::pair<bool, bool>, ConfigRates> rates;
  return rates;
}

// One timed run of `--once --workers N` on a fresh queue of `jobs` jobs, or of
// `--once` on each of `copies` set-ups with a queue of jobs / copies each,
// started together; every job must be mailed exactly once. Gives the run's
// seconds (until the last copy ended), or an error text.
struct RunResult {
  double seconds = 0;
  std::string error;
};

RunResult TimedRun(int workers, int copies, bool postgres, bool report, int jobs) {
  const int copy_jobs = jobs / copies;
  std::vector<Leftovers> setups;
  for (int c = 0; c < copies; ++c) {
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    options.seed_sql = Seed(copy_jobs, report);
    if (postgres)
      options.extra_args = {"--db", tarvo::testing::SharedPostgresCluster().CreateDatabase()};
    Leftovers setup;
    setup.service = std::make_unique<tarvo::testing::ReportServiceProcess>(options);
    setup.install = tarvo::testing::OutboxInstallation(
        {TARVO_EXCEL_MAIL, TARVO_SCRIPT, TARVO_LIBRARY, TARVO_SHEET_HOST, TARVO_ADDIN,
         TARVO_MODEL_DB},
        kPassword, setup.service->url(), {{"BENCH_100.xml", kModel}});
    setups.push_back(std::move(setup));
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const Leftovers& setup : setups)
    pids.push_back(tarvo::testing::StartMail(
        *setup.install, {"--once", "--workers", std::to_string(workers)}, "run"));
  std::vector<tarvo::testing::MailRun> runs;
  for (std::size_t c = 0; c < setups.size(); ++c)
    runs.push_back(tarvo::testing::FinishMail(*setups[c].install, pids[c], "run"));
  RunResult result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::string expected = std::to_string(copy_jobs) + " " + std::to_string(copy_jobs);
  for (std::size_t c = 0; c < setups.size(); ++c) {
    tarvo::testing::ReportServiceProcess& service = *setups[c].service;
    const std::string history = service.QueryValue(
        "select count(*) || ' ' || count(distinct PK_NO) from Excel_Mail_History where "
        "OUTCOME = 'MAILED'");
    if (result.error.empty() &&
        (runs[c].status != 0 || history != expected ||
         tarvo::testing::OutboxFiles(*setups[c].install).size() !=
             static_cast<size_t>(copy_jobs)))
      result.error = "not every job was mailed exactly once: history " + history + ", status " +
                     std::to_string(runs[c].status) + ": " + runs[c].err;
    service.Stop();
    Kept().push_back(std::move(setups[c]));
  }
  return result;
}

bool TooManyWorkers(benchmark::State& state, int workers) {
  if (workers <= static_cast<int>(std::thread::hardware_concurrency())) return false;
  state.SkipWithError("more workers than cores");
  return true;
}

// Runs the iterations of `workers` workers; their jobs and seconds (none when
// a run failed).
Tally MeasureWorkers(benchmark::State& state, int workers, int copies, bool postgres,
                     bool report) {
  const int jobs = report ? kReportJobs : kMailOnlyJobs;
  Tally tally;
  for (auto _ : state) {
    const RunResult run = TimedRun(workers, copies, postgres, report, jobs);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return {};
    }
    state.SetIterationTime(run.seconds);
    tally.seconds += run.seconds;
    tally.jobs += jobs;
  }
  state.counters["jobs_per_s"] = tally.Rate();
  return tally;
}

void BM_Workers(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const bool postgres = state.range(1) != 0;
  const bool report = state.range(2) != 0;
  const int pass = static_cast<int>(state.range(3));
  const bool isolated = state.range(4) != 0;
  if (TooManyWorkers(state, workers)) return;
  const Tally tally = isolated ? MeasureWorkers(state, 1, workers, postgres, report)
                               : MeasureWorkers(state, workers, 1, postgres, report);
  if (tally.seconds == 0) return;
  ConfigRates& config = Rates()[{postgres, report}];
  (isolated ? config.copies : config.by_workers)[pass][workers] = tally;
  const auto& ones = config.by_workers[pass];
  if (pass == 0 && ones.count(1)) state.counters["vs_one"] = tally.Rate() / ones.at(1).Rate();
}

// The fixed part of every run above: N workers started on an empty queue
// (each loads the report object, starts its sheet host, finds nothing and
// ends), on SQLite.
void BM_WorkersStart(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  if (TooManyWorkers(state, workers)) return;
  for (auto _ : state) {
    const RunResult run = TimedRun(workers, 1, false, false, 0);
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

// Arguments: workers (or copies), PostgreSQL (1) or SQLite (0), 100-row
// report (1) or mail only (0), pass, copies of one worker (1) or workers on
// one queue (0). Per configuration: 1, 2, 4, 8 workers, each with as many
// copies beside it, then back.
void Arguments(benchmark::internal::Benchmark* b) {
  for (int postgres : {0, 1})
    for (int report : {0, 1}) {
      b->Args({1, postgres, report, 0, 0});
      for (int workers : {2, 4, 8}) {
        b->Args({workers, postgres, report, 0, 0});
        b->Args({workers, postgres, report, 0, 1});
      }
      for (int workers : {8, 4, 2}) {
        b->Args({workers, postgres, report, 1, 1});
        b->Args({workers, postgres, report, 1, 0});
      }
      b->Args({1, postgres, report, 1, 0});
    }
}

BENCHMARK(BM_Workers)
    ->Apply(Arguments)
    ->ArgNames({"workers", "postgres", "report", "pass", "isolated"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Jobs and seconds of both passes together, by worker count.
std::map<int, Tally> BothPasses(const std::map<int, Tally> (&passes)[2]) {
  std::map<int, Tally> both;
  for (const auto& pass : passes)
    for (const auto& [workers, tally] : pass) {
      both[workers].jobs += tally.jobs;
      both[workers].seconds += tally.seconds;
    }
  return both;
}

// vs_one of every configuration: both passes together, and against the
// faster one-worker run alone; then the copies' vs_one and the workers' share
// of the copies' jobs per second (vs_copies).
void Summary() {
  if (Rates().empty()) return;
  std::printf("\nvs_one, both passes together (target 0.7 x N); in brackets against the faster "
              "one-worker run;\n"
              "then N copies of one worker against one worker, and N workers "
              "against N copies (vs_copies):\n");
  for (const auto& [config, rates] : Rates()) {
    std::map<int, Tally> both = BothPasses(rates.by_workers);
    if (!both.count(1)) continue;
    const double one = both[1].Rate();
    double faster = 0;
    std::printf("  %-10s %-9s one worker", config.first ? "PostgreSQL" : "SQLite",
                config.second ? "report" : "mail only");
    for (const auto& pass : rates.by_workers) {
      if (const auto run = pass.find(1); run != pass.end()) {
        std::printf(" %6.1f/s", run->second.Rate());
        faster = std::max(faster, run->second.Rate());
      }
    }
    for (const auto& [workers, tally] : both) {
      if (workers < 2) continue;
      const double vs_one = tally.Rate() / one;
      std::printf("  N=%d %.2f%s (%.2f)", workers, vs_one, vs_one >= 0.7 * workers ? "" : " missed",
                  tally.Rate() / faster);
    }
    std::printf("\n");
    const std::map<int, Tally> copies = BothPasses(rates.copies);
    if (copies.empty()) continue;
    std::printf("  %-20s copies     ", "");
    for (const auto& [n, tally] : copies) {
      const auto shared = both.find(n);
      std::printf("  N=%d %.2f", n, tally.Rate() / one);
      if (shared != both.end()) std::printf(" (vs_copies %.2f)", shared->second.Rate() / tally.Rate());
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
