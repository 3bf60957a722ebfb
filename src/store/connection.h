// One SQLite connection to a database file, and the rows of a select. The
// process-wide connection go_Connection (store/database.h) is one of these.
//
// Several processes may open the same file: an open connection holds a shared
// advisory lock (flock) on it, and compaction runs only under an exclusive one.
// A busy timeout lets a statement wait for another process's write instead of
// failing at once.
#pragma once

#include "base/status.h"
#include "store/file_lock.h"

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvo::store {

// Rows of one select, every value as text (nullopt for a null), in the order
// the database returned them.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // Index of the column whose name matches (ASCII case-insensitive), or nullopt.
  std::optional<std::size_t> ColumnIndex(std::string_view name) const;
  // Value of the named column in the given row; nullopt for a null, an unknown
  // column or a row out of range.
  std::optional<std::string> Value(std::size_t row, std::string_view column) const;
};

// An open SQLite connection to one database file (the type of go_Connection).
// While it lives, the process holds a shared advisory lock on the file. The
// connection runs in WAL mode with synchronous=NORMAL, a busy timeout of a few
// seconds, and offers the SQL function now() (local time "YYYY-MM-DD HH:MM:SS"
// from the clock seam, base/clock.h).
class Connection {
 public:
  // Opens the existing file at path. On failure the status says why
  // ("cannot open database <path>: ...").
  static base::Result<std::shared_ptr<Connection>> Open(const std::string& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs the SQL text (one or more statements, rows discarded). Fails with the
  // database's reason when it rejected the text.
  base::Status Execute(const std::string& sql);

  // Runs exactly one statement (a trailing ';' allowed). Text holding a second
  // statement is rejected (invalid argument) without running anything.
  base::Status ExecuteOne(const std::string& sql);

  // Runs one select and returns its rows; fails with the database's reason.
  base::Result<QueryResult> Query(const std::string& sql);

 private:
  Connection(std::string path, sqlite3* db, FileLock lock);

  std::string path_;
  std::optional<std::pair<dev_t, ino_t>> file_id_;  // registered for IsOpenInThisProcess
  sqlite3* db_ = nullptr;
  // Released only after db_ is closed: closing this descriptor while SQLite
  // still has the file open would drop SQLite's own record locks.
  FileLock lock_;
};

// True when a Connection of this process has the file at path open.
bool IsOpenInThisProcess(const std::string& path);

}  // namespace tarvo::store
