/*
 * Launches the report service as a child process, learns its address from a pipe on its standard
 * output, and then works on its database beside it. The constructor settles the database path,
 * builds arguments and environment, forks, waits for the listening line and applies the seed SQL
 * last. Stop reaps the child and serves the destructor as well as the constructor's failure paths
 * after the fork. Execute and Query choose SQLite or libpq by the form of db_path_; on SQLite they
 * open a connection for each call.
 */
#include "tests/support/report_service.h"

#include "tests/support/postgres_cluster.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvo::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(30);
constexpr std::string_view kListening = "listening on ";
// The trailing "=" is part of the prefix, so a longer variable name that merely starts the same
// way does not match.
constexpr std::string_view kPasswordVariable = "TARVO_SERVICE_PASSWORD=";

class Db {
 public:
  explicit Db(const std::filesystem::path& path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open usually still yields a handle that must be closed, and its message has to be
      // copied before that.
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path.string() + ": " + msg);
    }
    // The running service may hold a lock on the same file; wait up to 10 s for it before failing
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Db() { sqlite3_close(db_); }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::filesystem::path ReportServiceProgram() { return TARVO_REPORT_SERVICE_PATH; }

ReportServiceProcess::ReportServiceProcess(ReportServiceOptions options)
    : options_(std::move(options)), dir_("tarvo-service"), db_path_(dir_.File("service.db")) {
  // The last "--db" with a value wins, and one at the very end without a value is ignored. The
  // chosen path also goes into the base arguments, so the program then gets "--db" more than once.
  for (size_t i = 0; i + 1 < options_.extra_args.size(); ++i) {
    if (options_.extra_args[i] == "--db") db_path_ = options_.extra_args[i + 1];
  }
  std::vector<std::string> args = {ReportServiceProgram().string(),
                                   "--db",
                                   db_path_.string(),
                                   "--bind",
                                   "127.0.0.1",
                                   "--port",
                                   "0",
                                   "--threads",
                                   "8"};
  if (options_.demo) args.push_back("--demo");
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited password is dropped, so the service sees the one from the options or none at
    // all.
    if (std::strncmp(*e, kPasswordVariable.data(), kPasswordVariable.size()) != 0)
      env.emplace_back(*e);
  }
  if (!options_.password.empty()) env.push_back(std::string(kPasswordVariable) + options_.password);

  // These arrays point into the strings of args and env, which must stay unchanged until execve.
  // They are built before the fork so that the child need not allocate memory.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err_fd = -1;
  if (!options_.stderr_file.empty()) {
    err_fd = open(options_.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0) throw std::runtime_error("cannot create " + options_.stderr_file.string());
  }
  int out[2];
  // The pipe ends close themselves at exec, while the copies dup2 makes for the child's standard
  // streams stay open, because dup2 clears the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (err_fd >= 0) close(err_fd);
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    if (err_fd >= 0) close(err_fd);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // The kernel sends this signal when the thread that forked ends, so a crashed test does not
    // leave the service running. For the same reason, create the object on a thread that outlives
    // its use.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process. status_ is the
    // raw waitpid value, so a failed exec is reported as 127 * 256 = 32512.
    _exit(127);
  }
  // The parent must give up its write end, or read would not see end of file when the child exits
  // early.
  close(out[1]);
  if (err_fd >= 0) close(err_fd);

  // Read the listening line.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool eof = false;
  while (line.find('\n') == std::string::npos && !eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // A timeout and an interrupted poll both go back to the deadline check above.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0)
      eof = true;
    else
      line.append(buf, n);
  }
  close(out[0]);
  const size_t nl = line.find('\n');
  if (nl == std::string::npos || line.compare(0, kListening.size(), kListening) != 0) {
    // No destructor runs for a half-built object, so the child is stopped here; this also fills
    // status_ for the message.
    Stop();
    throw std::runtime_error("tarvo_report_service did not get ready (exit status " +
                             std::to_string(status_) + "); it printed: '" + line + "'");
  }
  url_ = line.substr(kListening.size(), nl - kListening.size());
  // The line is exactly "listening on http://ADDRESS:PORT/tarvo_WebService/MyWebService".
  std::smatch m;
  if (!std::regex_match(
          url_, m,
          std::regex(R"(http://127\.0\.0\.1:([1-9][0-9]{0,4})/tarvo_WebService/MyWebService)"))) {
    Stop();
    throw std::runtime_error("tarvo_report_service printed an unexpected listening line: '" +
                             line.substr(0, nl) + "'");
  }
  port_ = std::stoi(m[1].str());

  if (!options_.seed_sql.empty()) {
    try {
      Execute(options_.seed_sql);
    } catch (...) {
      Stop();
      throw;
    }
  }
}

ReportServiceProcess::~ReportServiceProcess() { Stop(); }

// Setting pid_ to -1 makes later calls return the saved status without signalling a process id
// that may have been reused.
int ReportServiceProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A service that does not stop is killed, so a hang fails the test (the
    // status then tells of the signal) instead of hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status_, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait just collects the child, retrying when a
      // signal interrupts it.
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  return status_;
}

bool ReportServiceProcess::on_postgres() const {
  // The URI survives in a filesystem path because the text is kept as given; normalizing db_path_
  // would collapse the "//" and break this test.
  return db_path_.string().rfind("postgresql://", 0) == 0;
}

void ReportServiceProcess::Execute(const std::string& sql) const {
  if (on_postgres()) return PostgresCluster::Execute(db_path_.string(), sql);
  Db db(db_path_);
  char* err = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db.get());
    sqlite3_free(err);
    throw std::runtime_error("SQL failed on the service database: " + msg + " in: " + sql);
  }
}

std::vector<std::vector<std::string>> ReportServiceProcess::Query(const std::string& sql) const {
  if (on_postgres()) return PostgresCluster::Query(db_path_.string(), sql);
  Db db(db_path_);
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of sql is compiled; text after it is ignored.
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("query failed on the service database: " +
                             std::string(sqlite3_errmsg(db.get())) + " in: " + sql);
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(std::move(row));
  }
  // Copied before sqlite3_finalize, which has to run before db closes the connection.
  std::string msg = sqlite3_errmsg(db.get());
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error("query failed: " + msg + " in: " + sql);
  return rows;
}

std::string ReportServiceProcess::QueryValue(const std::string& sql) const {
  auto rows = Query(sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

}  // namespace tarvo::testing
