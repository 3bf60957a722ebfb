// fSync_Terms of 10,000 terms from the real report service over loopback,
// against inserting the same rows into SQLite in one transaction (the floor
// for the local writes). Run by hand:
//   build/bin/terms_sync_bench --benchmark_min_time=2s
#include "base/process_state.h"
#include "codec/payload.h"
#include "codec/rowset.h"
#include "store/database.h"
#include "store/terms.h"
#include "sync/terms_sync.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"
#include "webservice/transport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::testing::ReportServiceOptions;
using tarvo::testing::ReportServiceProcess;
using tarvo::testing::TempDir;

// The seed, the row checks and the items-per-second figures share this count, so changing it here
// keeps them in step.
constexpr int kTerms = 10000;

// Counts i from 1; the bound i < 10000 still lets 9999 produce 10000, so the last row is 10000.
// Row 18 becomes GERMAN (18 % 4 = 2) with MODEL1 (18 % 17 = 1). The fixed modify_time lies in the
// past, so a query for rows up to the current time returns all of them.
const std::string kSeed =
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
    std::to_string(kTerms) +
    ") insert into excel_terms (PK_NO, CHAR_SET, TERMS_NO, TERMS_MODEL, TERMS_NAME, modify_time) "
    "select i, case i % 4 when 0 then 'ENGLISH' when 1 then 'FRENCH' when 2 then 'GERMAN' "
    "else 'SIMPLIFIED CHINESE' end, i, 'MODEL' || (i % 17), 'Caption of term ' || i, "
    "'2020-01-01 00:00:00' from n;";

// Started on the first call and shared by all benchmarks here until the process exits, so the
// seeding is paid once and not per installation.
ReportServiceProcess& Service() {
  static ReportServiceProcess service(ReportServiceOptions{.seed_sql = kSeed});
  return service;
}

// A fresh installation: an install folder holding the model only.
class Install {
 public:
  // url_ is declared before dir_, so the first installation starts the service before TMPDIR is
  // redirected. Only one Install may exist at a time: the process state and TMPDIR are global, and
  // a nested one would save the other's tmp folder as the value to restore.
  Install() : url_(Service().url()), dir_("tarvo-store-bench") {
    fs::create_directories(dir_.File("log"));
    fs::create_directories(dir_.File("tmp"));
    fs::copy_file(TARVO_MODEL_DB, dir_.File("tarvo_Excel_Report_Model.mdb"));
    // backup.mdb and temp.mdb of the compaction go to this installation's
    // own folder; the next installation is made under the original TMPDIR.
    if (const char* tmpdir = std::getenv("TMPDIR")) old_tmpdir_ = tmpdir;
    ::setenv("TMPDIR", dir_.File("tmp").c_str(), 1);
    // The reset comes before the assignments, which it would otherwise wipe; nothing set by an
    // earlier benchmark carries over.
    tarvo::base::ResetState();
    auto& state = tarvo::base::State();
    state.install_folder = dir_.path().string() + "/";
    state.gs_WSDL = url_;
    state.gs_Service_Password = Service().password();
  }
  // The connection is held in the process state, so it is closed before that is reset. dir_ is
  // destroyed after this body, when the database is no longer open.
  ~Install() {
    tarvo::store::CloseDB();
    tarvo::base::ResetState();
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }

 private:
  std::string url_;
  std::string old_tmpdir_;
  TempDir dir_;
};

// A failed query or an empty result gives -1, which never equals kTerms, so the callers' checks
// catch it like a wrong count.
long CountTerms() {
  auto rows = tarvo::store::QueryRows("select count(*) from Excel_Terms");
  return rows && !rows->rows.empty() ? std::stol(rows->rows[0][0].value_or("0")) : -1;
}

// First sync into an empty copy: 10,000 inserts.
void BM_SyncTerms_Insert(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto install = std::make_unique<Install>();
    if (!tarvo::store::fOpen_DB()) throw std::runtime_error("open failed");
    st.ResumeTiming();
    tarvo::sync::fSync_Terms();
    st.PauseTiming();
    if (CountTerms() != kTerms) st.SkipWithError("the sync did not write every term");
    // Destroyed while the timer is paused; left to the end of the scope, the teardown would be
    // timed after ResumeTiming.
    install.reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kTerms);
}

// A sync that receives every term again: each insert is rejected by the unique
// key and the update runs.
void BM_SyncTerms_Update(benchmark::State& st) {
  Install install;
  if (!tarvo::store::fOpen_DB()) throw std::runtime_error("open failed");
  // The first sync fills the copy before the loop, so the inserts stay out of the measured time.
  tarvo::sync::fSync_Terms();
  for (auto _ : st) {
    st.PauseTiming();
    // Clearing the time of the last sync makes the next one fetch all terms again; otherwise later
    // passes would have little to do.
    tarvo::store::fExecute_SQL("update Excel_Terms_Time set Last_Time = null");
    st.ResumeTiming();
    tarvo::sync::fSync_Terms();
  }
  if (CountTerms() != kTerms) st.SkipWithError("the sync did not write every term");
  st.SetItemsProcessed(st.iterations() * kTerms);
}

// The sync's service part alone: the time call, the query and the decoding
// of its 10,000 rows, without any local write.
void BM_ServiceQueryAndDecode(benchmark::State& st) {
  // No database is opened here. The installation is needed for the service address and password it
  // puts into the process state, so it must come before the client.
  Install install;
  auto client = std::make_shared<tarvo::clsws_zuRPT_OC4J>();
  for (auto _ : st) {
    const std::string now = client->wsm_Report_GetTime();
    const std::string zipped =
        client->wsm_Get_RstZipUnicode("select * from excel_terms where modify_time <= to_date('" +
                                          now + "','yyyy-MM-dd HH24:MI:SS')",
                                      "0", "0", "");
    tarvo::codec::RowSetReader reader;
    if (!reader.Load(tarvo::codec::fUnZip_Rst(zipped))) st.SkipWithError("no row set");
    long rows = 0;
    for (auto row = reader.FirstRow(); row; row = row->Next()) {
      // Reading a column of each row keeps the compiler from dropping the walk as unused work.
      benchmark::DoNotOptimize(row->Column("TERMS_NAME"));
      ++rows;
    }
    if (rows != kTerms) st.SkipWithError("not every row came back");
  }
  st.SetItemsProcessed(st.iterations() * kTerms);
}

// The same 10,000 rows inserted with one prepared statement in one transaction.
void BM_InsertOneTransaction(benchmark::State& st) {
  // Read once, outside the timing. The strings must stay alive and unchanged through the loop,
  // because the inserts bind them without a copy.
  const auto rows = Service().Query(
      "select PK_NO, CHAR_SET, TERMS_NO, TERMS_MODEL, TERMS_NAME from excel_terms order by PK_NO");
  if (rows.size() != static_cast<size_t>(kTerms)) throw std::runtime_error("seed missing");
  for (auto _ : st) {
    st.PauseTiming();
    auto install = std::make_unique<Install>();
    if (!tarvo::store::fOpen_DB()) throw std::runtime_error("open failed");
    // Borrowed from the open connection, so it is valid only until install.reset() closes the
    // database.
    sqlite3* db = tarvo::base::State().go_Connection->handle();
    st.ResumeTiming();
    // Without an explicit transaction SQLite would commit after each insert, and the figure would
    // measure 10,000 commits in place of one.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Prepared inside the timed part, so its cost counts once per 10,000 rows.
    sqlite3_prepare_v2(db,
                       "insert into Excel_Terms (PK_NO, Char_Set, Terms_NO, Terms_Model, "
                       "Terms_Name) values (?1, ?2, ?3, ?4, ?5)",
                       -1, &stmt, nullptr);
    for (const auto& r : rows) {
      sqlite3_bind_int64(stmt, 1, std::stoll(r[0]));
      // SQLITE_STATIC tells SQLite not to copy the text; rows outlives the statement, so the
      // pointers hold.
      sqlite3_bind_text(stmt, 2, r[1].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 3, std::stoll(r[2]));
      sqlite3_bind_text(stmt, 4, r[3].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, r[4].c_str(), -1, SQLITE_STATIC);
      sqlite3_step(stmt);
      // A stepped statement must be reset before new values can be bound. The old bindings survive
      // the reset, but the next row overwrites all five.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    st.PauseTiming();
    if (CountTerms() != kTerms) st.SkipWithError("the rows were not all inserted");
    install.reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kTerms);
}

// Wall time is used because the service works in a process of its own, whose CPU time this one
// does not see. Five fixed iterations of 10,000 terms give 50,000 items per run.
BENCHMARK(BM_SyncTerms_Insert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SyncTerms_Update)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ServiceQueryAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InsertOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
