// Thin RAII layer over the SQLite C API for the report service's SQLite
// backend (service/sqlite_database.h): connections and prepared statements.
// Failures throw SqlError (service/database.h) carrying SQLite's own message.
//
// Threading: a Connection is used by one thread at a time.
#pragma once

#include "service/database.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::service {

// SqlError (service/database.h) for a SQLite failure: the kind follows the
// (extended) result code.
SqlError SqliteError(const std::string& message, int code);

class Connection {
 public:
  enum class Mode { kReadWrite, kReadOnly };

  // Opens (kReadWrite: creates when missing) the database file. Throws SqlError.
  static Connection Open(const std::string& path, Mode mode);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  sqlite3* get() const { return db_; }
  // Runs one or more statements without results. Throws SqlError.
  void Exec(const std::string& sql);
  int64_t Changes() const { return sqlite3_changes64(db_); }
  int64_t TotalChanges() const { return sqlite3_total_changes64(db_); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  // Prepares exactly one statement; text after it is an error. Throws SqlError.
  Statement(const Connection& conn, std::string_view sql);
  Statement(Statement&&) = delete;
  ~Statement();

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  Statement& BindNull(int index);
  // Binds a named parameter (":name"); false when the statement has none of
  // that name.
  bool BindNamed(const std::string& name, std::string_view text);

  // Advances to the next row: true for a row, false when done. Throws SqlError.
  bool Step();
  void Reset();

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  std::string ColumnName(int i) const;
  bool IsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string Text(int i) const { return std::string(TextView(i)); }
  // Valid until the next Step() or Reset().
  std::string_view TextView(int i) const;
  // The value as text; nullopt for NULL. One call for a value that is there.
  std::optional<std::string_view> Value(int i) const;
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool ReadOnly() const { return sqlite3_stmt_readonly(stmt_) != 0; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tarvo::service
