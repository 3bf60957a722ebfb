// Runs the real report service, tarvo_report_service, for a test: on a free
// loopback port, with a fresh database in its own temporary folder and the
// password passed through the environment. The constructor returns once the
// service has printed its listening line; the destructor stops it with
// SIGTERM and waits for it.
//
//   tarvo::testing::ReportServiceProcess service(tarvo::testing::SeededWith(
//       "insert into Excel_Param_Mas_Buffer (PK_NO, NAME) values (7, 'x');"));
//   client.SetEndpoint(service.url());
//
// Test targets that use it link tarvo_test_support (which depends on the
// program, so the program is built first).
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvo::testing {

struct ReportServiceOptions {
  // The service password; empty starts the service without one (operations
  // with credentials are then refused).
  std::string password = "test-service-password";
  // SQL applied to the database once the service has created its schema and
  // before the constructor returns (several statements allowed).
  std::string seed_sql;
  // Start with --demo (the demonstration data).
  bool demo = false;
  // Further command-line arguments. "--db FILE" (or "--db postgresql://…")
  // among them runs the service on that database instead of a fresh one
  // (db_path() then names it).
  std::vector<std::string> extra_args;
  // When set, the service's standard error goes to this file (otherwise to
  // the test's standard error).
  std::filesystem::path stderr_file;
};

// Options with only seed_sql set.
inline ReportServiceOptions SeededWith(std::string seed_sql) {
  ReportServiceOptions options;
  options.seed_sql = std::move(seed_sql);
  return options;
}

class ReportServiceProcess {
 public:
  // Starts the service. Throws std::runtime_error with a description when it
  // cannot be started, does not get ready within 20 s, prints a listening line
  // other than "listening on http://127.0.0.1:PORT/tarvo_WebService/MyWebService",
  // or the seed SQL fails.
  explicit ReportServiceProcess(ReportServiceOptions options = {});
  ~ReportServiceProcess();
  ReportServiceProcess(const ReportServiceProcess&) = delete;
  ReportServiceProcess& operator=(const ReportServiceProcess&) = delete;

  // The endpoint, "http://127.0.0.1:PORT/tarvo_WebService/MyWebService".
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // Process id while running, -1 after Stop().
  pid_t pid() const { return pid_; }
  const std::string& password() const { return options_.password; }
  const std::filesystem::path& db_path() const { return db_path_; }

  // Runs SQL on the service's database (through SQLite or libpq, beside the
  // running service). Throws std::runtime_error with the database's message.
  void Execute(const std::string& sql) const;
  // The rows of a query, every value as text (NULL as ""). Throws like Execute.
  std::vector<std::vector<std::string>> Query(const std::string& sql) const;
  // The first column of the first row, or "" when there is none.
  std::string QueryValue(const std::string& sql) const;

  // Sends SIGTERM and waits (SIGKILL after 30 s); returns the exit status (as
  // from waitpid), or the status of the earlier stop.
  int Stop();

 private:
  bool on_postgres() const;

  ReportServiceOptions options_;
  TempDir dir_;
  std::filesystem::path db_path_;
  pid_t pid_ = -1;
  int status_ = 0;
  int port_ = 0;
  std::string url_;
};

// Path of the built tarvo_report_service program.
std::filesystem::path ReportServiceProgram();

}  // namespace tarvo::testing
