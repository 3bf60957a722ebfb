// A fresh installation for each store test: a temporary install folder holding
// a copy of the generated model database and an empty log folder, its own
// TMPDIR and its own XDG_CONFIG_HOME (so the key file is the test's too), and
// a pinned clock. The process state is reset before and after.
#pragma once

#include "base/clock.h"
#include "base/environment.h"
#include "base/process_state.h"
#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::store::testing {

class FixedClock final : public base::Clock {
 public:
  base::LocalTime now{2026, 3, 9, 14, 5, 0};
  base::LocalTime Now() const override { return now; }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    install_ = root_ / "install";
    temp_ = root_ / "tmp";
    config_ = root_ / "config";
    std::filesystem::create_directories(install_ / "log");
    std::filesystem::create_directories(temp_);
    std::filesystem::copy_file(TARVO_MODEL_DB, install_ / "tarvo_Excel_Report_Model.mdb");
    tmpdir_.emplace("TMPDIR", temp_.string());
    xdg_.emplace("XDG_CONFIG_HOME", config_.string());
    base::ResetState();
    base::State().install_folder = install_.string() + "/";
    environment_.emplace(base::Environment{.clock = &clock_});
  }

  void TearDown() override {
    CloseDB();
    base::ResetState();
    environment_.reset();
    xdg_.reset();
    tmpdir_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path working() const { return install_ / "tarvo_Excel_Report.mdb"; }
  std::filesystem::path model() const { return install_ / "tarvo_Excel_Report_Model.mdb"; }
  std::filesystem::path backup() const { return temp_ / "backup.mdb"; }
  std::filesystem::path temp_mdb() const { return temp_ / "temp.mdb"; }

  // Rows of a select on a separate connection to the working file, so the
  // check does not go through the code under test.
  std::vector<std::vector<std::string>> RawQuery(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(working().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << " in " << sql;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.emplace_back(text ? text : "<null>");
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  // Runs statements on a separate connection to the working file.
  void RawExec(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(working().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // Today's log lines (the fixed clock's day).
  std::string LogText() const { return ReadFileBytes(install_ / "log" / "2026-03-09.log"); }

  std::filesystem::path root_, install_, temp_, config_;
  std::optional<ScopedEnv> tmpdir_, xdg_;
  FixedClock clock_;
  std::optional<base::ScopedEnvironment> environment_;
};

}  // namespace tarvo::store::testing
