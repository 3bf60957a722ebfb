// Thin RAII layer over the SQLite C API for the report service: connections,
// prepared statements, write transactions and a pool of open connections.
// Failures throw SqlError carrying SQLite's own message.
//
// Threading: a Connection is used by one thread at a time; the pool hands each
// connection to one caller until its lease ends.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::service {

class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& message, int code = SQLITE_ERROR)
      : std::runtime_error(message), code_(code) {}
  // SQLite's (extended) result code.
  int code() const { return code_; }

 private:
  int code_;
};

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
  std::string Text(int i) const;
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool ReadOnly() const { return sqlite3_stmt_readonly(stmt_) != 0; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless
// Commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  Transaction(const Transaction&) = delete;
  ~Transaction();
  void Commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

// Keeps idle connections for reuse; opens new ones on demand.
class ConnectionPool {
 public:
  using Opener = std::function<Connection()>;
  explicit ConnectionPool(Opener opener) : opener_(std::move(opener)) {}

  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<Connection> conn)
        : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }
    // A connection left in an unknown state is closed instead of reused.
    void Discard() { discard_ = true; }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> conn_;
    bool discard_ = false;
  };

  // Throws SqlError when a new connection cannot be opened.
  Lease Acquire();

 private:
  Opener opener_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tarvo::service
