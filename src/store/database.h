// The local database: the one process-wide connection go_Connection to the
// working file tarvo_Excel_Report.mdb in the install folder (an SQLite file that
// keeps its published name), the first copy from the model
// tarvo_Excel_Report_Model.mdb, the compaction at every open, and the small
// statement runners the other modules use.
//
// Threading: every call runs on the caller's thread; go_Connection is touched
// only from that thread. Several processes may open the same working file: an
// open connection holds a shared advisory lock (flock) on it, and compaction
// runs only under an exclusive one, so it is skipped while another process has
// the file open. A busy timeout lets a statement wait for another process's
// write instead of failing at once.
#pragma once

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
// from the store's clock).
class Connection {
 public:
  // Opens the existing file at path. On success returns the connection; on
  // failure returns nullptr and, when error is given, stores a description.
  static std::shared_ptr<Connection> Open(const std::string& path, std::string* error = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs the SQL text (one or more statements, rows discarded). True when it
  // ran; false when the database rejected it, with the reason in *error.
  [[nodiscard]] bool Execute(const std::string& sql, std::string* error = nullptr);

  // Runs exactly one statement (a trailing ';' allowed). Text holding a second
  // statement is rejected without running anything.
  [[nodiscard]] bool ExecuteOne(const std::string& sql, std::string* error = nullptr);

  // Runs one select and returns its rows; nullopt when the database rejected it.
  [[nodiscard]] std::optional<QueryResult> Query(const std::string& sql,
                                                 std::string* error = nullptr);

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

// Path of the working file and of the model, both in the install folder.
std::string WorkingDbPath();
std::string ModelDbPath();

// Makes sure go_Connection is open: copies the model to the working file only
// when that file is missing, compacts it (fCompact_DB with backup), opens it.
// True when the connection is open; on failure go_Connection stays unset.
bool fOpen_DB();

// True when the file can be opened for reading.
bool fFile_Exist(const std::string& sPath);

// The user's temporary folder (TMPDIR, else /tmp), ending with '/'; the empty
// string when none can be determined.
std::string fGet_Temp_Path();

// Compacts the database file sPath in place (VACUUM INTO temp.mdb in the
// temporary folder, then an atomic replacement). With bBackup true it first
// copies the file to backup.mdb there. Skipped when another connection holds
// the file; every failure ends it silently and leaves the file as it was.
void fCompact_DB(const std::string& sPath, bool bBackup);

// Runs one statement on go_Connection, then lets the user interface process
// pending events. True when it ran; false when rejected, when the text holds
// more than one statement, or when there is no connection.
bool fExecute_SQL(const std::string& sSQL);

// Runs sInsert; when the database rejects it, runs sUpdate instead. False only
// when both were rejected (or there is no connection). Each must be one
// statement.
bool fExec_Insert_Update(const std::string& sInsert, const std::string& sUpdate);

// Runs one select on go_Connection; nullopt when rejected or no connection.
std::optional<QueryResult> QueryRows(const std::string& sSQL);

// Closes and releases go_Connection (report object destruction); the next
// fOpen_DB opens it again.
void CloseDB();

}  // namespace tarvo::store
