#include "service/sqlite_database.h"

#include "service/commit_flush.h"
#include "service/rowset_query.h"
#include "service/sql_dialect.h"
#include "service/sqlite_db.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::service {
namespace {

// Set by the authorizer when it refused an action while the current thread
// prepared a client query; a connection is used by one thread at a time.
thread_local bool t_refused = false;

// Functions a reading query may not call even though they read: loading
// native code, and handing out or taking in the address of a tokenizer.
bool IsForbiddenFunction(const char* name) {
  return name != nullptr &&
         (strcasecmp(name, "load_extension") == 0 || strcasecmp(name, "fts3_tokenizer") == 0);
}

int ReadOnlyAuthorizer(void*, int action, const char*, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // arg2 is the function's name.
      if (!IsForbiddenFunction(arg2)) return SQLITE_OK;
      break;
    default:
      break;
  }
  t_refused = true;
  return SQLITE_DENY;
}

// Interrupts a statement once its deadline has passed or the service stops.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  const std::atomic<bool>* stopping;
};
int DeadlineHandler(void* context) {
  const auto* d = static_cast<const Deadline*>(context);
  if (d->stopping && d->stopping->load(std::memory_order_relaxed)) return 1;
  return std::chrono::steady_clock::now() > d->at ? 1 : 0;
}
constexpr int kProgressSteps = 10000;

void BindAll(Statement& stmt, const SqlParams& params) {
  int index = 1;
  for (const SqlValue& v : params) {
    if (const auto* n = std::get_if<int64_t>(&v))
      stmt.Bind(index, *n);
    else if (const auto* t = std::get_if<std::string>(&v))
      stmt.Bind(index, *t);
    else
      stmt.BindNull(index);
    ++index;
  }
}

void BindNamedAll(Statement& stmt, const NamedParams& params) {
  for (const auto& [name, value] : params) {
    if (!stmt.BindNamed(name, value))
      throw SqlError("the statement has no parameter :" + name, SqlError::Kind::kNoParameter);
  }
}

// Statements a session ran last, prepared, so that what runs again and again
// (the job query of the clients; the service's own lease, outcome and
// transaction statements) is not parsed and planned every time. A statement
// is reset and its parameters cleared when it is put back, so it holds no
// read snapshot and no value of its last run. Client queries are kept only
// once they passed the read-only check, in a cache of their own.
class StatementCache {
 public:
  std::unique_ptr<Statement> Take(std::string_view sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == sql) {
        std::unique_ptr<Statement> stmt = std::move(it->second);
        entries_.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }
  // The cached statement of sql, or a newly prepared one.
  std::unique_ptr<Statement> TakeOrPrepare(const Connection& conn, std::string_view sql) {
    std::unique_ptr<Statement> stmt = Take(sql);
    return stmt ? std::move(stmt) : std::make_unique<Statement>(conn, sql);
  }
  void Put(std::string_view sql, std::unique_ptr<Statement> stmt) {
    stmt->Reset();
    if (entries_.size() == kEntries) entries_.erase(entries_.begin());  // the least recent
    entries_.emplace_back(std::string(sql), std::move(stmt));
  }

 private:
  static constexpr std::size_t kEntries = 16;
  std::vector<std::pair<std::string, std::unique_ptr<Statement>>> entries_;
};

class SqliteRows : public SqlRows {
 public:
  explicit SqliteRows(std::unique_ptr<Statement> stmt) : stmt_(std::move(stmt)) {}
  // Puts the statement back into its session's cache when the rows are
  // done with, if the session is still there (rows may outlive it: the
  // connection then stays open until their statement is finalized).
  SqliteRows(std::unique_ptr<Statement> stmt, std::weak_ptr<StatementCache> cache,
             std::string_view sql)
      : stmt_(std::move(stmt)), cache_(std::move(cache)), sql_(sql) {}
  ~SqliteRows() override {
    if (!stmt_) return;
    if (const std::shared_ptr<StatementCache> cache = cache_.lock()) {
      cache->Put(sql_, std::move(stmt_));
    }
  }
  Statement& statement() { return *stmt_; }
  std::unique_ptr<Statement> Release() { return std::move(stmt_); }
  bool Next() override { return stmt_->Step(); }
  int ColumnCount() const override { return stmt_->ColumnCount(); }
  std::string ColumnName(int i) const override { return stmt_->ColumnName(i); }
  bool IsNull(int i) const override { return stmt_->IsNull(i); }
  std::string_view TextView(int i) const override { return stmt_->TextView(i); }
  std::optional<std::string_view> Value(int i) const override { return stmt_->Value(i); }

 private:
  std::unique_ptr<Statement> stmt_;
  std::weak_ptr<StatementCache> cache_;
  std::string sql_;
};

// The rows of a client query: the time limit holds while they are read, and
// failures are told apart (refused, timed out, stopped).
class ClientRows : public SqlRows {
 public:
  ClientRows(Connection& conn, std::string_view sql, const NamedParams& params,
             const QueryLimits& limits, StatementCache& cache)
      : conn_(conn),
        deadline_{std::chrono::steady_clock::now() + limits.time_limit, limits.stopping},
        cache_(cache),
        sql_(sql) {
    sqlite3_progress_handler(conn_.get(), kProgressSteps, DeadlineHandler, &deadline_);
    t_refused = false;
    try {
      std::unique_ptr<Statement> stmt = cache_.Take(sql);
      if (!stmt) {
        stmt = std::make_unique<Statement>(conn_, sql);
        if (!stmt->ReadOnly())
          throw SqlError("only reading queries are accepted", SqlError::Kind::kRefused);
      }
      rows_ = std::make_unique<SqliteRows>(std::move(stmt));
      BindNamedAll(rows_->statement(), params);
      // The first step runs here: a kept statement whose tables changed
      // since it was prepared is prepared again by it, so the columns named
      // below are those of the rows.
      first_row_ = rows_->Next();
    } catch (const SqlError& e) {
      rows_.reset();
      sqlite3_progress_handler(conn_.get(), 0, nullptr, nullptr);
      Rethrow(e);
    }
  }
  ~ClientRows() override {
    if (rows_) cache_.Put(sql_, rows_->Release());
    sqlite3_progress_handler(conn_.get(), 0, nullptr, nullptr);
  }
  bool Next() override {
    if (first_row_) {
      const bool row = *first_row_;
      first_row_.reset();
      return row;
    }
    try {
      return rows_->Next();
    } catch (const SqlError& e) {
      Rethrow(e);
    }
  }
  int ColumnCount() const override { return rows_->ColumnCount(); }
  std::string ColumnName(int i) const override { return rows_->ColumnName(i); }
  bool IsNull(int i) const override { return rows_->IsNull(i); }
  std::string_view TextView(int i) const override { return rows_->TextView(i); }
  std::optional<std::string_view> Value(int i) const override { return rows_->Value(i); }

 private:
  [[noreturn]] void Rethrow(const SqlError& e) const {
    if (t_refused || e.kind() == SqlError::Kind::kRefused)
      throw SqlError("only reading queries are accepted", SqlError::Kind::kRefused);
    if (e.kind() == SqlError::Kind::kInterrupted && !(deadline_.stopping && deadline_.stopping->load()))
      throw SqlError(e.what(), SqlError::Kind::kTimedOut);
    throw e;
  }

  Connection& conn_;
  Deadline deadline_;
  StatementCache& cache_;
  std::string sql_;
  std::unique_ptr<SqliteRows> rows_;
  std::optional<bool> first_row_;  // the first step's result, until Next() takes it
};

class SqliteSession : public SqlSession {
 public:
  // write_turn (writers): one write transaction of this process at a time.
  SqliteSession(Connection conn, std::shared_ptr<std::mutex> write_turn = nullptr)
      : conn_(std::move(conn)), write_turn_(std::move(write_turn)) {}
  SqlDialect dialect() const override { return SqlDialect::kSqlite; }

  std::unique_ptr<SqlRows> Query(std::string_view sql, const SqlParams& params) override {
    auto rows = std::make_unique<SqliteRows>(statements_->TakeOrPrepare(conn_, sql), statements_,
                                             sql);
    BindAll(rows->statement(), params);
    return rows;
  }
  int64_t Run(std::string_view sql, const SqlParams& params) override {
    std::unique_ptr<Statement> stmt = statements_->TakeOrPrepare(conn_, sql);
    BindAll(*stmt, params);
    return StepToEnd(sql, std::move(stmt));
  }
  int64_t RunNamed(std::string_view sql, const NamedParams& params) override {
    std::unique_ptr<Statement> stmt = statements_->TakeOrPrepare(conn_, sql);
    BindNamedAll(*stmt, params);
    return StepToEnd(sql, std::move(stmt));
  }
  void Script(const std::string& sql) override { conn_.Exec(sql); }
  // The writers of this process take turns on a mutex before BEGIN
  // IMMEDIATE: waiting there is a queue, while SQLite's busy handler would
  // let them sleep and retry. (Other processes on the file still meet the
  // busy handler.) Nested, a savepoint.
  void Begin() override {
    if (depth_ > 0) {
      Control("SAVEPOINT tarvo_nested");
      ++depth_;
      return;
    }
    if (write_turn_) turn_ = std::unique_lock(*write_turn_);
    try {
      Control("BEGIN IMMEDIATE");
    } catch (...) {
      if (turn_.owns_lock()) turn_.unlock();
      throw;
    }
    depth_ = 1;
  }
  void Commit() override {
    if (depth_ > 1) {
      Control("RELEASE tarvo_nested");
      --depth_;
      return;
    }
    Control("COMMIT");
    depth_ = 0;
    if (turn_.owns_lock()) turn_.unlock();
  }
  void Rollback() noexcept override {
    if (depth_ > 1) {
      // Fails harmlessly when SQLite already ended the whole transaction.
      sqlite3_exec(conn_.get(), "ROLLBACK TO tarvo_nested; RELEASE tarvo_nested", nullptr,
                   nullptr, nullptr);
      --depth_;
      return;
    }
    sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    depth_ = 0;
    if (turn_.owns_lock()) turn_.unlock();
  }
  bool InTransaction() const override { return sqlite3_get_autocommit(conn_.get()) == 0; }
  std::unique_ptr<SqlRows> ClientQuery(std::string_view sql, const NamedParams& params,
                                       const QueryLimits& limits) override {
    return std::make_unique<ClientRows>(conn_, sql, params, limits, client_statements_);
  }

 private:
  // Steps a statement of this session's own to its end; the number of rows
  // it changed. The statement goes back to the cache unless it failed.
  int64_t StepToEnd(std::string_view sql, std::unique_ptr<Statement> stmt) {
    const int64_t before = conn_.TotalChanges();
    while (stmt->Step()) {
    }
    const int64_t changed = conn_.TotalChanges() - before;
    statements_->Put(sql, std::move(stmt));
    return changed;
  }
  void Control(std::string_view sql) { StepToEnd(sql, statements_->TakeOrPrepare(conn_, sql)); }

  Connection conn_;
  // Both destroyed before the connection; rows of Query hold the first
  // weakly.
  std::shared_ptr<StatementCache> statements_ = std::make_shared<StatementCache>();
  StatementCache client_statements_;
  std::shared_ptr<std::mutex> write_turn_;
  std::unique_lock<std::mutex> turn_;
  int depth_ = 0;  // open transaction and savepoints
};

Connection OpenReadOnly(const std::string& path) {
  Connection conn = Connection::Open(path, Connection::Mode::kReadOnly);
  conn.Exec("PRAGMA query_only=1");
  if (int rc = RegisterDialectFunctions(conn.get()); rc != SQLITE_OK)
    throw SqliteError("cannot register the query functions: " + std::string(sqlite3_errstr(rc)),
                      rc);
  sqlite3_set_authorizer(conn.get(), ReadOnlyAuthorizer, nullptr);
  // No single value may grow beyond this, so printf('%.*c', ...) or
  // randomblob() cannot take the service's memory.
  sqlite3_limit(conn.get(), SQLITE_LIMIT_LENGTH, kMaxQueryValueBytes);
  return conn;
}

// The database and its companions hold the queue's mail data: owner only,
// whatever the umask. SQLite gives the -wal, -shm and -journal files it
// creates the mode of the database file; those already there are set too.
void RestrictFileModes(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw SqliteError("cannot open database '" + path + "': " + std::strerror(errno),
                      SQLITE_CANTOPEN);
  fchmod(fd, 0600);
  close(fd);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) chmod((path + suffix).c_str(), 0600);
}

class SqliteDatabase : public SqlDatabase {
 public:
  explicit SqliteDatabase(std::string path)
      : path_(std::move(path)), created_(!std::filesystem::exists(path_)) {
    RestrictFileModes(path_);
    // Switches the file to WAL, which holds for every connection after this
    // one.
    Connection conn = Connection::Open(path_, Connection::Mode::kReadWrite);
    conn.Exec("PRAGMA journal_mode=WAL");
  }
  SqlDialect dialect() const override { return SqlDialect::kSqlite; }
  std::string name() const override { return path_; }
  bool created() const override { return created_; }
  std::unique_ptr<SqlSession> OpenWriter() override {
    // A commit is flushed to disk before it returns (FULL: in WAL mode,
    // NORMAL loses the last commits when the machine stops), so whatever the
    // service answers as done stays done.
    return Writer("FULL");
  }
  // NORMAL: a commit is written to the log but not flushed; FlushCommits
  // flushes the log as FULL would have at the commit.
  std::unique_ptr<SqlSession> OpenDeferredWriter() override { return Writer("NORMAL"); }
  void FlushCommits() override { flush_.Flush(); }
  std::unique_ptr<SqlSession> OpenReader() override {
    return std::make_unique<SqliteSession>(OpenReadOnly(path_));
  }

 private:
  std::unique_ptr<SqlSession> Writer(const char* synchronous) {
    Connection conn = Connection::Open(path_, Connection::Mode::kReadWrite);
    // Deleted and overwritten values (sealed passwords replacing clear ones)
    // are zeroed, not left in free space.
    conn.Exec(std::string("PRAGMA synchronous=") + synchronous + "; PRAGMA secure_delete=ON");
    return std::make_unique<SqliteSession>(std::move(conn), write_turn_);
  }

  // Flushes the write-ahead log through a connection of its own that only
  // CommitFlush uses (one flush at a time), with SQLite's own sync of the
  // file, as a FULL commit makes it. That connection stays open, so the log
  // is the same file for as long as the service runs.
  void SyncLog() {
    if (!log_) {
      Connection conn = Connection::Open(path_, Connection::Mode::kReadWrite);
      conn.Exec("PRAGMA query_only=1; SELECT count(*) FROM sqlite_master");  // opens the log
      log_.emplace(std::move(conn));
    }
    sqlite3_file* log = nullptr;
    const int found = sqlite3_file_control(log_->get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (found != SQLITE_OK || log == nullptr || log->pMethods == nullptr) {
      throw SqlError("cannot flush the database's log to disk: the log of " + path_ +
                     " is not open");
    }
    if (const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK) {
      throw SqliteError(
          "cannot flush the database's log to disk (" + path_ + "-wal): " + sqlite3_errstr(rc), rc);
    }
  }

  std::string path_;
  bool created_;
  std::shared_ptr<std::mutex> write_turn_ = std::make_shared<std::mutex>();
  std::optional<Connection> log_;  // SyncLog's
  CommitFlush flush_{[this] { SyncLog(); }};
};

}  // namespace

std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& path) {
  return std::make_unique<SqliteDatabase>(path);
}

}  // namespace tarvo::service
