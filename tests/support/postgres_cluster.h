// A real PostgreSQL server for a test: a fresh cluster (initdb) in its own
// temporary folder, started with pg_ctl, reachable only through a Unix socket
// in that folder (no TCP port), stopped and removed by the destructor.
//
// When the test runs as root (initdb and the server refuse root), the cluster
// belongs to the unprivileged system user "postgres" (installed with the
// server package), or "nobody" without it; the folder is handed to that user.
//
//   tarvo::testing::PostgresCluster& pg = tarvo::testing::SharedPostgresCluster();
//   std::string uri = pg.CreateDatabase();        // own database, owner role "tarvo"
//   pg.Execute(uri, "create table t (a int)");
//   service_options.extra_args = {"--db", uri};
//
// CreateDatabase gives every caller a database of its own, owned by the login
// role "tarvo" (no superuser, no rights on server files), the kind of role the
// report service is meant to run with.
//
// Test targets that use it link tarvo_test_support.
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testing {

class PostgresCluster {
 public:
  // Creates and starts the cluster. Throws std::runtime_error with the tool's
  // output when initdb or pg_ctl fails.
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Stops the server (fast shutdown; open connections are ended) / starts it
  // again on the same folder and socket. Throw std::runtime_error on failure.
  void Stop();
  void Start();
  bool running() const { return running_; }

  // A new, empty database owned by the role "tarvo"; name "" picks a unique
  // one. Returns the URI to reach it as that role.
  std::string CreateDatabase(std::string name = "");
  // postgresql://USER@/DB?host=SOCKET_DIR&port=PORT
  std::string Uri(std::string_view database, std::string_view user = "tarvo") const;
  // The same database as the cluster's superuser "postgres".
  std::string SuperuserUri(std::string_view database) const { return Uri(database, "postgres"); }

  // Runs SQL (several statements allowed) through libpq on the database of
  // any URI. Throws std::runtime_error with the server's message.
  static void Execute(const std::string& uri, const std::string& sql);
  // The rows of one query, every value as text (NULL as "").
  static std::vector<std::vector<std::string>> Query(const std::string& uri,
                                                     const std::string& sql);
  // The first column of the first row, or "" when there is none.
  static std::string QueryValue(const std::string& uri, const std::string& sql);

  const std::filesystem::path& socket_dir() const { return socket_dir_; }
  int port() const { return port_; }

 private:
  void RunTool(const std::vector<std::string>& argv, const std::string& what) const;

  TempDir dir_;
  std::filesystem::path data_dir_;
  std::filesystem::path socket_dir_;
  std::filesystem::path log_file_;
  std::filesystem::path bin_dir_;
  int port_ = 5432;
  bool running_ = false;
  int next_database_ = 0;
};

// One cluster for the whole test process, started on first use and stopped
// when the process exits.
PostgresCluster& SharedPostgresCluster();

}  // namespace tarvo::testing
