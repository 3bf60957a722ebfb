// The report service's database, at the level of SQL text and rows, with two
// backends: SQLite (a file path; the default) and PostgreSQL (a libpq URI,
// "postgresql://…"). The operations write their SQL once, in the common part
// of both dialects, with "?" parameters; what differs (row locks, client
// query limits) is asked of the session.
//
//   auto db = SqlDatabase::Open("/var/lib/tarvo/service.db");
//   auto session = db->OpenWriter();
//   SqlTransaction tx(*session);
//   session->Run("UPDATE t SET a = ? WHERE k = ?", {SqlValue("x"), SqlValue(int64_t{7})});
//   tx.Commit();
//
// Failures throw SqlError with the database's own message.
//
// Threading: a session is used by one thread at a time; SqlDatabase and
// SessionPool may be used from many threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::service {

enum class SqlDialect { kSqlite, kPostgres };

class SqlError : public std::runtime_error {
 public:
  enum class Kind {
    kFailed,       // any other failure, with the database's message
    kRefused,      // the statement would write or call what a client query may not
    kTimedOut,     // stopped by the time limit
    kInterrupted,  // stopped because the service stops
    kTooBig,       // a value or the answer grew beyond its limit
    kNoParameter,  // a named parameter the statement does not have
    kConnection,   // the connection to the database is lost or cannot be made
  };
  explicit SqlError(const std::string& message, Kind kind = Kind::kFailed)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A parameter value: NULL, a whole number or text.
using SqlValue = std::variant<std::monostate, int64_t, std::string>;
using SqlParams = std::vector<SqlValue>;
// Values of ":NAME" parameters, by name (without the colon).
using NamedParams = std::vector<std::pair<std::string, std::string>>;

// One statement of a batch (SqlSession::RunAll).
struct SqlStatement {
  std::string sql;  // with "?" parameters
  SqlParams params;
};

// The rows of one statement, read one after the other.
class SqlRows {
 public:
  virtual ~SqlRows() = default;
  // Moves to the next row: true for a row, false at the end. Throws SqlError.
  virtual bool Next() = 0;
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int i) const = 0;
  virtual bool IsNull(int i) const = 0;
  // The value as text, valid until the next Next(); empty for NULL.
  virtual std::string_view TextView(int i) const = 0;
  std::string Text(int i) const { return std::string(TextView(i)); }  // "" for NULL
  // The value as text, valid until the next Next(); nullopt for NULL.
  virtual std::optional<std::string_view> Value(int i) const {
    if (IsNull(i)) return std::nullopt;
    return TextView(i);
  }
};

// Limits of one client query.
struct QueryLimits {
  std::chrono::milliseconds time_limit{120000};
  const std::atomic<bool>* stopping = nullptr;  // true: stop now
};

class SqlSession {
 public:
  virtual ~SqlSession() = default;
  virtual SqlDialect dialect() const = 0;

  // Runs one statement with "?" parameters bound to params in order.
  virtual std::unique_ptr<SqlRows> Query(std::string_view sql, const SqlParams& params = {}) = 0;
  // Runs one statement; the number of rows it inserted, changed or deleted.
  virtual int64_t Run(std::string_view sql, const SqlParams& params = {}) = 0;
  // Runs one statement with ":NAME" parameters; SqlError kNoParameter for a
  // name the statement does not have. The number of rows it changed.
  virtual int64_t RunNamed(std::string_view sql, const NamedParams& params) = 0;
  // Runs the statements in order, as Run runs each, and returns the number
  // of rows each inserted, changed or deleted. PostgreSQL gets them all at
  // once (one round trip); the first that fails is thrown, and the ones
  // after it are not run.
  virtual std::vector<int64_t> RunAll(const std::vector<SqlStatement>& statements) {
    std::vector<int64_t> changed;
    changed.reserve(statements.size());
    for (const SqlStatement& s : statements) changed.push_back(Run(s.sql, s.params));
    return changed;
  }
  // Runs several statements without parameters or results.
  virtual void Script(const std::string& sql) = 0;

  // Write transactions (SQLite: BEGIN IMMEDIATE; PostgreSQL: read committed,
  // with row locks where the statements ask for them). Inside a transaction,
  // Begin starts a savepoint, which Commit releases and Rollback undoes.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  // False when no transaction is open (also when the database ended one
  // after a failure).
  virtual bool InTransaction() const = 0;

  // Runs one client select, already translated to this dialect, so that it
  // cannot change anything or read files: a read-only connection or
  // transaction, limited in time. ":NAME" parameters are bound from params.
  // SqlError kRefused, kTimedOut, kInterrupted, kTooBig, kNoParameter or kFailed.
  virtual std::unique_ptr<SqlRows> ClientQuery(std::string_view sql, const NamedParams& params,
                                               const QueryLimits& limits) = 0;

  // False once the connection is lost: the session is closed, not reused.
  virtual bool usable() const { return true; }

  // " FOR UPDATE" in PostgreSQL (locks the rows a write transaction selects),
  // "" in SQLite (whose write transactions exclude each other).
  std::string_view ForUpdate() const {
    return dialect() == SqlDialect::kPostgres ? " FOR UPDATE" : "";
  }
};

class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;

  // A SQLite file path (created when missing), or a PostgreSQL URI
  // ("postgresql://…" or "postgres://…"). Throws SqlError (kConnection for a
  // PostgreSQL that cannot be reached; the message names the URI without its
  // password).
  static std::unique_ptr<SqlDatabase> Open(const std::string& target);
  static bool IsPostgresUri(std::string_view target);

  virtual SqlDialect dialect() const = 0;
  // The database for messages (a PostgreSQL URI without its password).
  virtual std::string name() const = 0;
  // True when the database was created by Open (a new SQLite file).
  virtual bool created() const { return false; }
  // A session for reads and writes of the service's own statements. A
  // commit has reached the disk when Commit returns.
  virtual std::unique_ptr<SqlSession> OpenWriter() = 0;
  // A writer whose commits every session sees at once but that reach the
  // disk only when a FlushCommits called after them returns, so that one
  // flush serves the commits of many (group commit). Where commits cannot be
  // put off, an OpenWriter session, and FlushCommits does nothing.
  virtual std::unique_ptr<SqlSession> OpenDeferredWriter() { return OpenWriter(); }
  // Returns when every commit made before the call is on disk; throws
  // SqlError when they cannot be flushed (then later calls fail too).
  virtual void FlushCommits() {}
  // A session for client queries (ClientQuery).
  virtual std::unique_ptr<SqlSession> OpenReader() = 0;
};

// BEGIN on construction; rolls back in the destructor unless Commit()
// succeeded.
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlSession& session) : session_(session) { session_.Begin(); }
  SqlTransaction(const SqlTransaction&) = delete;
  ~SqlTransaction() {
    if (!done_) session_.Rollback();
  }
  void Commit() {
    session_.Commit();
    done_ = true;
  }

 private:
  SqlSession& session_;
  bool done_ = false;
};

// Keeps idle sessions for reuse and opens new ones on demand. A session that
// failed (or whose connection is lost) is closed rather than given out again;
// when a connection is lost, the idle ones are closed too, so the next
// requests connect afresh.
class SessionPool {
 public:
  using Opener = std::function<std::unique_ptr<SqlSession>()>;
  explicit SessionPool(Opener opener) : opener_(std::move(opener)) {}

  class Lease {
   public:
    Lease(SessionPool* pool, std::unique_ptr<SqlSession> session)
        : pool_(pool), session_(std::move(session)) {}
    Lease(Lease&&) = default;
    ~Lease();
    SqlSession& operator*() { return *session_; }
    SqlSession* operator->() { return session_.get(); }
    // A session left in an unknown state is closed instead of reused.
    void Discard() { discard_ = true; }

   private:
    SessionPool* pool_;
    std::unique_ptr<SqlSession> session_;
    bool discard_ = false;
  };

  // Throws SqlError when a new session cannot be opened.
  Lease Acquire();

 private:
  Opener opener_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SqlSession>> idle_;
};

}  // namespace tarvo::service
