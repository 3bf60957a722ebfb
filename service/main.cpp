// tarvo_report_service: the report SOAP service with its own database (a SQLite
// file, or PostgreSQL).
// See UsageText() (service/options.cpp) for the command line.
#include "service/attachment_secrets.h"
#include "service/credentials.h"
#include "service/database.h"
#include "service/demo_data.h"
#include "service/http_server.h"
#include "service/job_enqueue.h"
#include "service/job_routes.h"
#include "service/mail_notifier.h"
#include "service/mail_socket_setting.h"
#include "service/options.h"
#include "service/queue_watch.h"
#include "service/queue_watch_postgres.h"
#include "service/report_service.h"
#include "service/schema.h"
#include "service/service_routes.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <signal.h>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarvo::service;

// A stop signal ends the process within this time.
constexpr std::chrono::milliseconds kStopDeadline{1800};

// Every connection holds a descriptor; the soft limit is raised to the hard
// one so that thousands of idle clients fit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int AddUser(SqlSession& session, const std::string& name) {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::cerr << "tarvo_report_service: no password on standard input\n";
    return 2;
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    std::cerr << "tarvo_report_service: hashing the password failed (out of memory)\n";
    return 1;
  }
  sodium_memzero(password.data(), password.size());
  session.Run(
      "INSERT INTO Excel_User (USER_NAME, PASSWORD_HASH) VALUES (?, ?) ON CONFLICT (USER_NAME) DO "
      "UPDATE SET PASSWORD_HASH = excluded.PASSWORD_HASH",
      {name, std::string(hash)});
  std::cerr << "tarvo_report_service: user '" << name << "' saved\n";
  return 0;
}

// Seals the attachment passwords stored in clear; a failure is logged and
// tried again at the next occasion.
void SealSecretsOnce(SqlSession& session, const SecretBox& secrets) {
  try {
    if (int64_t n = SealStoredSecrets(session, secrets); n > 0)
      std::cerr << "tarvo_report_service: sealed " << n << " attachment password(s) stored in clear\n";
  } catch (const SqlError& e) {
    std::cerr << "tarvo_report_service: sealing the attachment passwords failed: " << e.what()
              << "\n";
  }
}

int Run(const ServiceOptions& options) {
  if (sodium_init() < 0) {
    std::cerr << "tarvo_report_service: libsodium cannot be initialised\n";
    return 1;
  }
  std::optional<std::string> password;
  if (!options.password_file.empty()) {
    password = ReadPasswordFile(options.password_file);
    TakePasswordFromEnvironment();  // not passed on, even when unused
  } else {
    password = TakePasswordFromEnvironment();
  }

  std::shared_ptr<SqlDatabase> db = SqlDatabase::Open(options.db_path);
  const SecretBox secrets = SecretBox::FromKeyFile(
      options.key_file.empty()
          ? DefaultKeyFile(options.db_path, db->dialect() == SqlDialect::kPostgres)
          : std::filesystem::path(options.key_file));
  {
    auto session = db->OpenWriter();
    ApplySchema(*session);
    if (db->created()) std::cerr << "tarvo_report_service: created " << db->name() << "\n";
    if (!options.add_user.empty()) return AddUser(*session, options.add_user);
    if (options.demo) {
      if (LoadDemoData(*session))
        std::cerr << "tarvo_report_service: demonstration data loaded\n";
      else
        std::cerr << "tarvo_report_service: the database is not empty; no demonstration data "
                     "loaded\n";
    }
    SealSecretsOnce(*session, secrets);
  }
  if (!password)
    std::cerr << "tarvo_report_service: no service password configured; operations with "
                 "credentials are refused\n";

  // Block the stop signals in every thread; the main thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();

  const CredentialCheck credentials(password);
  ReportService service(db, credentials, std::chrono::seconds(options.query_timeout_s),
                        std::chrono::seconds(options.lease_seconds), &secrets);
  const int threads = options.threads > 0
                          ? options.threads
                          : std::max(8, static_cast<int>(std::thread::hardware_concurrency()));
  std::string listen_host;  // ADDRESS:PORT, known once bound
  // Set once the port is known; enqueued jobs are announced through it.
  std::unique_ptr<MailNotifier> notifier;
  JobEnqueue jobs(
      db, credentials,
      [&notifier] {
        if (notifier) notifier->JobQueued();
      },
      &secrets);
  HttpRouter router;
  AddServiceRoutes(router, service, listen_host);
  AddJobRoutes(router, jobs);
  HttpServer server(std::move(router), threads);
  const auto bound = server.Bind(options.bind_address, options.port);
  if (!bound) {
    std::cerr << "tarvo_report_service: cannot listen on " << options.bind_address << ":"
              << options.port << ": " << bound.status().message() << "\n";
    return 1;
  }
  const int port = *bound;
  const bool ipv6 = options.bind_address.find(':') != std::string::npos;
  listen_host = (ipv6 ? "[" + options.bind_address + "]" : options.bind_address) + ":" +
                std::to_string(port);
  const std::string listening_url = "http://" + listen_host + kServicePath;
  // Mail services are told of every job that enters the queue, also of jobs
  // that other programs insert with SQL.
  notifier = std::make_unique<MailNotifier>(
      options.public_url.empty() ? listening_url : options.public_url,
      [db] {
        auto session = db->OpenWriter();
        return ReadMailSocketAddress(*session);
      },
      std::cerr);
  auto on_queued = [&notifier, &db, &secrets] {
    // Jobs inserted with SQL may bring attachment passwords in clear.
    auto session = db->OpenWriter();
    SealSecretsOnce(*session, secrets);
    notifier->JobQueued();
  };
  std::optional<SqliteQueueWatch> sqlite_watch;
  std::optional<PostgresQueueWatch> postgres_watch;
  if (db->dialect() == SqlDialect::kSqlite) {
    sqlite_watch.emplace(options.db_path, on_queued, std::cerr);
  } else {
    postgres_watch.emplace(options.db_path, on_queued, std::cerr);
  }
  std::thread serving([&] { server.Run(); });
  std::printf("listening on %s\n", listening_url.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  std::cerr << "tarvo_report_service: stopping on signal " << sig << "\n";
  // Whatever the clients or a stuck database do, the process ends soon.
  std::thread([] {
    std::this_thread::sleep_for(kStopDeadline);
    std::fprintf(stderr, "tarvo_report_service: stopping took too long; ending now\n");
    std::_Exit(0);
  }).detach();
  service.BeginShutdown();
  server.Stop();
  serving.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "tarvo_report_service: " << options.status().message() << "\n" << UsageText();
    return 2;
  }
  if (options->help) {
    std::cout << UsageText();
    return 0;
  }
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::cerr << "tarvo_report_service: " << e.what() << "\n";
    return 1;
  }
}
