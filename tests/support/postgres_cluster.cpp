/*
 * Runs a private PostgreSQL server in a temporary folder, reached through a Unix socket there. The
 * constructor creates the cluster, starts the server and adds the role that owns the test
 * databases. The server programs go through RunTool, which gives up root rights and puts a failed
 * program's output into the exception. Execute and Query open a connection per call, so session
 * state such as temporary tables does not carry over between calls.
 */
#include "tests/support/postgres_cluster.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tarvo::testing {
namespace {

// The folder holding initdb and pg_ctl: the newest /usr/lib/postgresql/N/bin.
std::filesystem::path ServerBinDir() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // The error code turns a missing folder into an empty loop, so the message below is reported
  // instead of a filesystem error.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    if (std::filesystem::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path());
  }
  if (found.empty())
    throw std::runtime_error(
        "no PostgreSQL server found under /usr/lib/postgresql (scripts/setup-deps.sh installs "
        "the postgresql package)");
  // Compared as numbers, 16 comes after 9; as text it would come before. A folder name that does
  // not start with a number makes stoi throw.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.filename().string()) < std::stoi(b.filename().string());
  });
  return found.back() / "bin";
}

// The unprivileged user that owns the cluster when the test runs as root.
const passwd* ClusterUser() {
  // initdb and the server refuse to run as root. Null means that the current user can run them and
  // nothing needs to be handed over.
  if (geteuid() != 0) return nullptr;
  for (const char* name : {"postgres", "nobody"}) {
    if (const passwd* pw = getpwnam(name)) return pw;
  }
  throw std::runtime_error("running as root, but neither the user postgres nor nobody exists");
}

void HandTo(const std::filesystem::path& path, const passwd* user) {
  if (user && chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to user " + user->pw_name);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct PgConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, PgConnCloser>;
using Result = std::unique_ptr<PGresult, PgResultCloser>;

Conn Connect(const std::string& uri) {
  Conn conn(PQconnectdb(uri.c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error("cannot connect to " + uri + ": " +
                             (conn ? PQerrorMessage(conn.get()) : "out of memory"));
  return conn;
}

Result Run(PGconn* conn, const std::string& sql) {
  Result result(PQexec(conn, sql.c_str()));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  // Statements without rows end in COMMAND_OK and queries in TUPLES_OK, even with zero rows. A
  // null result was mapped to a fatal error above.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(conn)) + " in: " + sql);
  return result;
}

// Characters a query value may carry in a URI unencoded.
std::string UriEncoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '/') {
      out += c;
    } else {
      // Room for the percent sign, two hex digits and the terminating null: a space becomes %20.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}

}  // namespace

PostgresCluster::PostgresCluster()
    : dir_("tarvo-pg"),
      data_dir_(dir_.File("data")),
      socket_dir_(dir_.path()),
      log_file_(dir_.File("server.log")),
      bin_dir_(ServerBinDir()) {
  const passwd* user = ClusterUser();
  // initdb runs as this user and creates the data folder inside, so the folder has to change hands
  // first.
  HandTo(dir_.path(), user);
  RunTool({(bin_dir_ / "initdb").string(), "-D", data_dir_.string(), "-U", "postgres",
           "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
          "initdb");
  Start();
  // CreateDatabase names this role as owner, so it has to exist before the first database.
  Execute(SuperuserUri("postgres"), "CREATE ROLE tarvo LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE");
}

PostgresCluster::~PostgresCluster() {
  // Stop throws when pg_ctl fails, and an exception leaving a destructor would end the whole test
  // program.
  try {
    Stop();
  } catch (...) {
    // The folder goes anyway; a server left without it ends on its own.
  }
}

void PostgresCluster::RunTool(const std::vector<std::string>& argv, const std::string& what) const {
  const std::filesystem::path output = dir_.File(what + ".out");
  const passwd* user = ClusterUser();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + what);
  if (pid == 0) {
    // Opened while the child still has its original rights; the descriptors stay usable after the
    // change of user.
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // The user changes last, because setting the groups needs the root rights that setuid gives
    // up.
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 ||
                 setuid(user->pw_uid) != 0))
      _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which then has to be repeated or the child's status would be
  // missed.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The message shows the raw wait status, so exit code 1 appears as 256. A log that does not
  // exist yet, as during initdb, adds no text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(what + " failed (status " + std::to_string(status) +
                             "): " + ReadFile(output) + ReadFile(log_file_));
}

void PostgresCluster::Start() {
  if (running_) return;
  // With no listen address the port only forms part of the socket's file name, so clusters in
  // different folders can use the same number. Syncing is off because the data need not survive a
  // crash. The folder path is unquoted and must not contain spaces.
  const std::string server_options = "-k " + socket_dir_.string() + " -p " +
                                     std::to_string(port_) +
                                     " -c listen_addresses='' -c fsync=off"
                                     " -c synchronous_commit=off -c full_page_writes=off"
                                     " -c shared_buffers=16MB -c max_connections=200";
  // With -w, pg_ctl returns once the server accepts connections, so the constructor can connect
  // straight away; it gives up after 60 seconds.
  RunTool({(bin_dir_ / "pg_ctl").string(), "-D", data_dir_.string(), "-l", log_file_.string(),
           "-o", server_options, "-w", "-t", "60", "start"},
          "pg_ctl-start");
  running_ = true;
}

void PostgresCluster::Stop() {
  if (!running_) return;
  // Cleared before the attempt, so the destructor does not repeat a stop that failed.
  running_ = false;
  RunTool({(bin_dir_ / "pg_ctl").string(), "-D", data_dir_.string(), "-m", "fast", "-w", "-t",
           "60", "stop"},
          "pg_ctl-stop");
}

// Process 1234 gets t1234_1 for its first unnamed database, which keeps forked processes on one
// cluster apart. A given name goes into the SQL unquoted, so it should be a plain lower-case
// identifier; PostgreSQL folds capitals, while the URI keeps them.
std::string PostgresCluster::CreateDatabase(std::string name) {
  if (name.empty())
    name = "t" + std::to_string(getpid()) + "_" + std::to_string(++next_database_);
  Execute(SuperuserUri("postgres"), "CREATE DATABASE " + name + " OWNER tarvo");
  return Uri(name);
}

// The host part stays empty and the folder goes into the host parameter, where libpq takes a value
// starting with a slash as a socket folder.
std::string PostgresCluster::Uri(std::string_view database, std::string_view user) const {
  return "postgresql://" + std::string(user) + "@/" + std::string(database) +
         "?host=" + UriEncoded(socket_dir_.string()) + "&port=" + std::to_string(port_);
}

void PostgresCluster::Execute(const std::string& uri, const std::string& sql) {
  Conn conn = Connect(uri);
  Run(conn.get(), sql);
}

std::vector<std::vector<std::string>> PostgresCluster::Query(const std::string& uri,
                                                             const std::string& sql) {
  Conn conn = Connect(uri);
  Result result = Run(conn.get(), sql);
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::vector<std::string> row;
    // A null value becomes an empty string, so callers cannot tell it from an empty text.
    for (int c = 0; c < PQnfields(result.get()); ++c)
      row.emplace_back(PQgetisnull(result.get(), r, c) ? "" : PQgetvalue(result.get(), r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string PostgresCluster::QueryValue(const std::string& uri, const std::string& sql) {
  auto rows = Query(uri, sql);
  // No row and a null value both give an empty string as well.
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

PostgresCluster& SharedPostgresCluster() {
  // Stopped only by the process that started it (children that fork without
  // exec must not stop it).
  struct Holder {
    pid_t owner = getpid();
    std::unique_ptr<PostgresCluster> cluster = std::make_unique<PostgresCluster>();
    ~Holder() {
      // In a forked child the pointer is given up without deleting, so neither the server nor its
      // folder is touched there.
      if (getpid() != owner) (void)cluster.release();
    }
  };
  // Created on the first call; if starting the cluster throws, the next call tries again.
  static Holder holder;
  return *holder.cluster;
}

}  // namespace tarvo::testing
