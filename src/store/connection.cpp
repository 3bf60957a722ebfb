#include "store/connection.h"

#include "base/clock.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace tarvo::store {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::chrono::milliseconds kLockTimeout{5000};

// Files (device, inode) with an open Connection in this process, once per
// connection. The compaction consults it so that it never opens, and then
// closes, a descriptor of a file SQLite holds in this process.
std::multiset<std::pair<dev_t, ino_t>>& OpenFiles() {
  static std::multiset<std::pair<dev_t, ino_t>> files;
  return files;
}

std::optional<std::pair<dev_t, ino_t>> FileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// SQL function now(): the local time from the clock seam (base/clock.h), in
// the text form the model's Modify_Time default uses.
void NowFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const base::LocalTime t = base::CurrentClock().Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
}

std::string Message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Finalizes the statement on every way out, a thrown std::bad_alloc included.
struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

}  // namespace

std::optional<std::size_t> QueryResult::ColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& c = columns[i];
    if (c.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < c.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(c[k])) ==
             std::tolower(static_cast<unsigned char>(name[k]));
    }
    if (same) return i;
  }
  return std::nullopt;
}

std::optional<std::string> QueryResult::Value(std::size_t row, std::string_view column) const {
  const auto index = ColumnIndex(column);
  if (!index || row >= rows.size() || *index >= rows[row].size()) return std::nullopt;
  return rows[row][*index];
}

bool IsOpenInThisProcess(const std::string& path) {
  const auto id = FileId(path);
  return id && OpenFiles().count(*id) > 0;
}

base::Result<std::shared_ptr<Connection>> Connection::Open(const std::string& path) {
  auto lock = FileLock::Acquire(path, FileLock::Mode::kShared, kLockTimeout);
  if (!lock) return lock.status();

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  auto fail = [&](const std::string& what) -> base::Status {
    sqlite3_close_v2(db);
    return base::Status::Io("cannot open database " + path + ": " + what);
  };
  if (rc != SQLITE_OK) return fail(Message(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // SQLite opens lazily: read the schema now so that a file that is not a
  // database fails here rather than at the first statement.
  if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return fail(Message(db));
  }
  // WAL with normal synchronisation: a commit costs no disk flush, and a
  // committed row survives a crash of the process (only power loss may take
  // the last commits back, never corrupt the file).
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (sqlite3_create_function_v2(db, "now", 0, SQLITE_UTF8, nullptr, NowFunction, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    return fail(Message(db));
  }
  return std::shared_ptr<Connection>(new Connection(path, db, std::move(*lock)));
}

Connection::Connection(std::string path, sqlite3* db, FileLock lock)
    : path_(std::move(path)), db_(db), lock_(std::move(lock)) {
  // Kept from the start: the name may be gone or name another file by the
  // time the connection closes.
  file_id_ = FileId(path_);
  if (file_id_) OpenFiles().insert(*file_id_);
}

Connection::~Connection() {
  if (file_id_) {
    if (auto it = OpenFiles().find(*file_id_); it != OpenFiles().end()) OpenFiles().erase(it);
  }
  sqlite3_close_v2(db_);
  // lock_ is released after this body, once SQLite has let go of the file.
}

base::Status Connection::Execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string reason = message ? message : Message(db_);
  sqlite3_free(message);
  return base::Status::Io(std::move(reason));
}

base::Status Connection::ExecuteOne(const std::string& sql) {
  sqlite3_stmt* prepared = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &prepared, &tail) !=
      SQLITE_OK) {
    return base::Status::Io(Message(db_));
  }
  const Statement stmt(prepared);
  if (!stmt) return base::Status::InvalidArgument("the text holds no statement");
  // Whatever follows the first statement must compile to nothing (spaces,
  // semicolons, comments).
  sqlite3_stmt* second = nullptr;
  const bool more =
      tail && *tail &&
      (sqlite3_prepare_v2(db_, tail, -1, &second, nullptr) != SQLITE_OK || second != nullptr);
  sqlite3_finalize(second);
  if (more) return base::Status::InvalidArgument("the text holds more than one statement");
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? base::Status() : base::Status::Io(Message(db_));
}

base::Result<QueryResult> Connection::Query(const std::string& sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr) !=
      SQLITE_OK) {
    return base::Status::Io(Message(db_));
  }
  const Statement stmt(prepared);
  if (!stmt) return base::Status::InvalidArgument("the text holds no statement");
  QueryResult result;
  const int n = sqlite3_column_count(stmt.get());
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    result.columns.emplace_back(name ? name : "");
  }
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    auto& row = result.rows.emplace_back();
    row.reserve(n);
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
        row.emplace_back(
            std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i))));
      }
    }
  }
  if (rc != SQLITE_DONE) return base::Status::Io(Message(db_));
  return result;
}

}  // namespace tarvo::store
