// Shared pieces of the tarvo_admin tests: an install prefix assembled from the
// build tree, an unprivileged user made for the test (when the tests run as
// root), and running the real programs as that user.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <map>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::admin::test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// A user account made for one test with `useradd` and removed with `userdel`;
// its home folder is inside the test's folder.
class TestUser {
 public:
  TestUser(const fs::path& home) : home_(home) {
    name_ = "tvadm" + std::to_string(::getpid() % 100000) + "x" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000);
    // useradd refuses while another process holds the account files' lock.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::string cmd = "useradd --system --no-create-home --home-dir '" + home.string() +
                              "' --shell /usr/sbin/nologin --user-group " + name_ + " 2>/dev/null";
      if (std::system(cmd.c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const passwd* pw = ::getpwnam(name_.c_str());
    if (pw == nullptr) throw std::runtime_error("useradd " + name_ + " failed");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    fs::create_directories(home);
    if (::chown(home.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown of the home");
    ::chmod(home.c_str(), 0700);
  }
  ~TestUser() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::string cmd = "userdel " + name_ + " 2>/dev/null";
      if (std::system(cmd.c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const fs::path& home() const { return home_; }

 private:
  fs::path home_;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

struct RunOptions {
  const TestUser* as = nullptr;           // run as this user (the test runs as root)
  std::string input;                      // standard input
  std::map<std::string, std::string> env;  // added to (or replacing) the environment
  std::vector<std::string> unset;          // removed from the environment
  int timeout_s = 120;
};

// Runs a program and collects its exit status and output.
inline RunResult RunProgram(const fs::path& scratch, const std::vector<std::string>& args,
                     const RunOptions& options = {}) {
  const fs::path in_file = scratch / "run.in", out_file = scratch / "run.out",
                 err_file = scratch / "run.err";
  std::ofstream(in_file, std::ios::binary) << options.input;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int i = ::open(in_file.c_str(), O_RDONLY);
    const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const auto& name : options.unset) ::unsetenv(name.c_str());
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (options.as != nullptr) {
      ::setenv("HOME", options.as->home().c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      if (::setgroups(0, nullptr) != 0 || ::setgid(options.as->gid()) != 0 ||
          ::setuid(options.as->uid()) != 0) {
        ::_exit(126);
      }
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_s);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out_file);
  result.err = ReadFile(err_file);
  return result;
}

// The first column of the first row of a query on a database file, or
// nullopt when there is no row or the value is null.
inline std::optional<std::string> QueryValue(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return out;
}

// An install prefix laid out as cmake --install lays it out, made of links
// into the build and source trees, in a folder that every user can read.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<tarvo::testing::TempDir>("admin-test");
    ::chmod(root_->path().c_str(), 0755);
    prefix_ = root_->path() / "prefix";
    fs::create_directories(prefix_ / "bin");
    const std::pair<const char*, const char*> links[] = {
        {"libtarvo_excel_report.so", TARVO_LIBRARY},
        {"Model_Report_Mail.xla", TARVO_ADDIN},
        {"tarvo_Excel_Report_Model.mdb", TARVO_MODEL_DB},
        {"Icon", TARVO_ICON_DIR},
        {"models", MODELS_DIR},
        {"bin/tarvo_sheet_host", TARVO_SHEET_HOST},
        {"bin/tarvo_admin", TARVO_ADMIN},
        {"bin/tarvo_excel_mail", TARVO_EXCEL_MAIL},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, prefix_ / name);
    scratch_ = root_->path() / "scratch";
    fs::create_directories(scratch_);
    ::chmod(scratch_.c_str(), 0777);
  }

  bool IsRoot() const { return ::geteuid() == 0; }

  // A user for the test when the tests run as root; nullptr otherwise.
  const TestUser* User() {
    if (!IsRoot()) return nullptr;
    if (!user_) user_ = std::make_unique<TestUser>(root_->path() / "home");
    return user_.get();
  }

  RunResult Admin(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), TARVO_ADMIN);
    if (options.as == nullptr && !IsRoot()) {
      // Without root the test's own configuration folder holds the key.
      options.env.emplace("XDG_CONFIG_HOME", (root_->path() / "config").string());
    }
    return RunProgram(scratch_, args, options);
  }

  // init for the test's user (or the current user without root).
  fs::path Init(const std::string& name = "one") {
    const fs::path dir = root_->path() / "instances" / name;
    std::vector<std::string> args = {"init", dir.string(), "--prefix", prefix_.string()};
    if (const TestUser* u = User()) {
      args.push_back("--user");
      args.push_back(u->name());
    }
    const RunResult r = Admin(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return dir;
  }

  std::unique_ptr<tarvo::testing::TempDir> root_;
  std::unique_ptr<TestUser> user_;
  fs::path prefix_, scratch_;
};

}  // namespace tarvo::admin::test
