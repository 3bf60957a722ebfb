/*
 * Opens SQLite connections, runs prepared statements on them and turns SQLite's result codes into
 * SqlError kinds. Connection owns the database handle; Statement only borrows it, to prepare and
 * to read error messages. The usual path is Open, construct a Statement, bind, then Step until it
 * answers false, reading columns between steps. Reset makes the same statement ready for another
 * round of binding.
 */
#include "service/sqlite_db.h"

#include <mutex>
#include <utility>

namespace tarvo::service {

namespace {
// A call that meets a lock keeps retrying for up to ten seconds before it fails with SQLITE_BUSY,
// which SqliteError reports as kFailed.
constexpr int kBusyTimeoutMs = 10000;

// SQLite counts every allocation of the process under one global mutex
// unless told not to before its first use; with many threads preparing
// statements at once that mutex is where they queue. Nothing here reads the
// counts (no heap limit is set).
void ConfigureOnce() {
  // sqlite3_config works only before SQLite is initialized, which the first open does. call_once
  // also makes threads that open at the same moment wait until the setting is in place.
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// The message and code describe the most recent failed call on db, so call this before anything
// else uses the handle.
[[noreturn]] void Throw(sqlite3* db, std::string_view what) {
  throw SqliteError(std::string(what) + (db ? std::string(": ") + sqlite3_errmsg(db) : ""),
                    db ? sqlite3_extended_errcode(db) : SQLITE_ERROR);
}
}  // namespace

SqlError SqliteError(const std::string& message, int code) {
  // The low byte of an extended code is its primary code: SQLITE_READONLY_DBMOVED is 1032 (0x408),
  // and 0x408 & 0xFF gives 8, SQLITE_READONLY. Plain codes pass through unchanged.
  switch (code & 0xFF) {
    case SQLITE_AUTH:
    case SQLITE_READONLY:
      return SqlError(message, SqlError::Kind::kRefused);
    case SQLITE_INTERRUPT:
      return SqlError(message, SqlError::Kind::kInterrupted);
    case SQLITE_TOOBIG:
      return SqlError(message, SqlError::Kind::kTooBig);
    case SQLITE_CANTOPEN:
      return SqlError(message, SqlError::Kind::kConnection);
    default:
      return SqlError(message, SqlError::Kind::kFailed);
  }
}

Connection Connection::Open(const std::string& path, Mode mode) {
  ConfigureOnce();
  sqlite3* db = nullptr;
  const int flags =
      mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // NOMUTEX drops SQLite's own lock on the connection, so the one-thread-at-a-time rule is up to
  // the callers.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg =
        "cannot open database '" + path + "': " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // A failed open usually still hands back a handle, which must be closed. The message is copied
    // first because it belongs to that handle.
    sqlite3_close(db);
    throw SqliteError(msg, rc);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // close_v2 accepts null, so a moved-from target is fine. It also puts off the real close while
    // statements are still unfinalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}
Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::Exec(const std::string& sql) {
  char* err = nullptr;
  // Execution stops at the first statement that fails; earlier ones keep their effect unless the
  // SQL wrapped them in a transaction.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqliteError(msg, sqlite3_extended_errcode(db_));
  }
}

Statement::Statement(const Connection& conn, std::string_view sql) : db_(conn.get()) {
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK)
    throw SqliteError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
  // Blank or comment-only text prepares without an error but yields no statement.
  if (stmt_ == nullptr) throw SqlError("the statement is empty");
  // "SELECT 1; " passes, "SELECT 1; SELECT 2" is refused, and so is a trailing comment. The
  // statement is finalized by hand because the destructor does not run when a constructor throws.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw SqlError("only one statement is accepted per query");
    }
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away after the
  // call. Indexes start at 1.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    Throw(db_, "bind");
  return *this;
}
Statement& Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Throw(db_, "bind");
  return *this;
}
Statement& Statement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Throw(db_, "bind");
  return *this;
}
bool Statement::BindNamed(const std::string& name, std::string_view text) {
  int index = sqlite3_bind_parameter_index(stmt_, (":" + name).c_str());
  if (index == 0) return false;
  Bind(index, text);
  return true;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

void Statement::Reset() {
  // Resetting alone keeps the old bindings. Clearing turns them to NULL, so each run has to bind
  // its values again.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::ColumnName(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name ? name : "";
}

std::optional<std::string_view> Statement::Value(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  // No text for a value that is there: out of memory, answered empty as before.
  if (!p) return IsNull(i) ? std::nullopt : std::optional<std::string_view>(std::string_view());
  // The byte count is asked for after the text, since fetching the text may convert the value and
  // change its length. Using the count also keeps embedded NULs.
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

// NULL and empty text both come back as an empty view; use Value() where the difference matters.
std::string_view Statement::TextView(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

}  // namespace tarvo::service
