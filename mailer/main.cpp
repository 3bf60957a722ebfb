// tarvo_excel_mail: the report mail service. It drives the component's report
// object through the automation entry points (found through the class
// registry), delivers the mails and reports each job's outcome to its service.
//
// With --workers N it runs N worker processes, each with its own report object
// (and sheet host), its own place in each queue (delivery record tarvo_excel_mail.record
// for worker 1, tarvo_excel_mail.wN.record for the others) and a stable id shown in
// its output lines; they share the installation's settings, log, report folder
// and outbox, and take their jobs by lease (job_lease.h). The first process
// holds the installation's lock, waits for the workers and passes SIGINT and
// SIGTERM on to them.
//
// Exit status (docs/mail-service.md lists every case): 0 after a --once pass
// that worked on every endpoint, or a stop by SIGINT/SIGTERM; 1 when the
// component cannot be loaded or started, the installation cannot be used, a
// report service refuses the service password at start, or (with --once) an
// endpoint could not be worked; with workers, the highest status of a worker;
// 2 for a bad command line.
#include "attachment_fetch.h"
#include "automation/registry.h"
#include "autostart.h"
#include "delivery.h"
#include "housekeeping.h"
#include "instance_lock.h"
#include "job_lease.h"
#include "local_setting.h"
#include "mail_service.h"
#include "mail_settings.h"
#include "options.h"
#include "password_check.h"
#include "report_object.h"
#include "delivery_record.h"
#include "wake_listener.h"
#include "wake_protocol.h"
#include "wake_up.h"

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <set>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};
tarvo::mailer::StopEvent* g_stop_event = nullptr;  // wakes the loop's wait

extern "C" void OnStopSignal(int) {
  g_stop.store(true);
  if (g_stop_event != nullptr) g_stop_event->Raise();
}

int Fail(const std::string& message) {
  std::cerr << "tarvo_excel_mail: " << message << std::endl;
  return 1;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// The install folder: --install, else the folder of the registered component;
// a not-found failure when it is not a folder.
tarvo::base::Result<std::filesystem::path> InstallFolder(const tarvo::mailer::Options& options,
                                                         const std::string& library) {
  std::filesystem::path install = options.install.empty()
                                      ? std::filesystem::path(library).parent_path()
                                      : std::filesystem::path(options.install);
  std::error_code ec;
  install = std::filesystem::absolute(install, ec);
  if (!std::filesystem::is_directory(install, ec)) {
    return tarvo::base::Status::NotFound("the install folder " + install.string() +
                                         " does not exist");
  }
  return install;
}

// Removes what killed writers left in the report folder and the outbox. Run
// while no worker writes there (before the workers start).
void RemoveLeftovers(const std::filesystem::path& install, const tarvo::mailer::Options& options) {
  using namespace tarvo::mailer;
  const auto reports = ReadLocalSetting(install / "tarvo_Excel_Report.mdb", "MAIL_FILE_PATH");
  Housekeeping(std::cerr).RemoveLeftovers(
      {install / "log", reports ? *reports : std::string(), options.outbox});
}

// One worker: the mail service's loop. worker 0 is the only process of a run
// without --workers (it takes the installation's lock itself).
int RunWorker(const tarvo::mailer::Options& options, int worker,
              tarvo::mailer::StopEvent& stop_event, const std::vector<int>& wake_fds = {});

// --workers N: the first process holds the lock, starts the workers and
// waits for them.
int RunWorkers(const tarvo::mailer::Options& options) {
  using namespace tarvo::mailer;
  std::string error;
  std::string library;
  if (options.install.empty()) {
    const auto registry = tarvo::automation::ClassRegistry::Load(tarvo::automation::RegistryPath());
    if (!registry) error = registry.status().message();
    const auto* entry = registry ? registry->Find(kReportClass) : nullptr;
    if (entry == nullptr)
      return Fail("the component cannot be loaded: " +
                  (error.empty() ? std::string(kReportClass) + " is not registered" : error));
    library = entry->library;
  }
  const auto install = InstallFolder(options, library);
  if (!install) return Fail(install.status().message());
  const auto lock = InstanceLock::Acquire(*install / "tarvo_excel_mail.lock");
  if (!lock) return Fail(lock.status().message());
  RemoveLeftovers(*install, options);
  std::cout.flush();
  // One wake-up eventfd per worker: the worker that listens on the
  // notification socket passes each notification on to the others.
  std::vector<int> wake_fds;
  for (int n = 1; n <= options.workers; ++n) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      return Fail("the wake-up of worker " + std::to_string(n) +
                  " cannot be made: eventfd: " + std::strerror(errno));
    }
    wake_fds.push_back(fd);
  }
  std::vector<pid_t> workers;
  for (int n = 1; n <= options.workers; ++n) {
    const pid_t pid = fork();
    if (pid < 0) {
      Fail("worker " + std::to_string(n) + " cannot be started: " + std::strerror(errno));
      break;
    }
    if (pid == 0) {
      auto stop_event = StopEvent::Create();
      if (!stop_event) _exit(Fail(stop_event.status().message()));
      g_stop_event = &*stop_event;
      const int status = RunWorker(options, n, *stop_event, wake_fds);
      std::cout.flush();
      std::cerr.flush();
      _exit(status);
    }
    workers.push_back(pid);
  }
  int worst = 0;
  bool told = false;
  for (std::size_t left = workers.size(); left > 0;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno != EINTR) break;
      if (g_stop.load() && !told) {
        for (pid_t w : workers) kill(w, SIGTERM);
        told = true;
      }
      continue;
    }
    --left;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code > worst) worst = code;
  }
  return worst;
}

int RunWorker(const tarvo::mailer::Options& options, int worker,
              tarvo::mailer::StopEvent& stop_event, const std::vector<int>& wake_fds) {
  using namespace tarvo::mailer;
  int status = 0;
  {
    const auto registry = tarvo::automation::RegistryPath();
    auto created = ComponentReportObject::Create(registry);
    if (!created) return Fail("the component cannot be loaded: " + created.status().message());
    const std::unique_ptr<ComponentReportObject> report = std::move(*created);

    const auto install_folder = InstallFolder(options, report->library());
    if (!install_folder) return Fail(install_folder.status().message());
    const std::filesystem::path install = *install_folder;
    std::error_code ec;
    std::unique_ptr<InstanceLock> lock;  // with workers, the first process holds it
    if (worker == 0) {
      auto acquired = InstanceLock::Acquire(install / "tarvo_excel_mail.lock");
      if (!acquired) return Fail(acquired.status().message());
      lock = std::move(*acquired);
    }

    const auto init = report->CallNumber("fInit", {install.string()});
    if (!init || *init != 1) {
      return Fail("fInit failed for the install folder " + install.string() + ": " +
                  (init ? "it answered " + std::to_string(*init) : init.status().message()));
    }
    const std::filesystem::path database = install / "tarvo_Excel_Report.mdb";
    if (!options.set.empty()) {
      for (const std::string& assignment : options.set) {
        if (const auto stored = SetExtraSetting(database, assignment); !stored) {
          return Fail(stored.message());
        }
        std::string code = assignment.substr(0, assignment.find('='));
        for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::cout << "tarvo_excel_mail: " << code << " stored" << std::endl;
      }
      return 0;
    }
    // Each worker keeps its own delivery record.
    auto opened = DeliveryRecord::Open(
        install / (worker > 1 ? "tarvo_excel_mail.w" + std::to_string(worker) + ".record"
                              : std::string("tarvo_excel_mail.record")));
    if (!opened) return Fail(opened.status().message());
    const std::unique_ptr<DeliveryRecord> record = std::move(*opened);
    if (!options.outbox.empty() && !options.sendmail.empty()) {
      return Fail("--outbox and --sendmail exclude each other");
    }
    // A service that refuses the password refuses every job: a configuration
    // fault that waiting does not mend.
    if (const auto accepted = CheckServicePassword(*report); !accepted) {
      return Fail(accepted.message());
    }
    if (worker == 0) RemoveLeftovers(install, options);
    if (!options.outbox.empty()) {
      std::filesystem::create_directories(options.outbox, ec);
      if (!std::filesystem::is_directory(options.outbox, ec)) {
        return Fail("the outbox folder " + options.outbox + " cannot be created");
      }
    }
    CurlFetcher::Options fetch_options;
    for (const std::string& root : options.file_roots) {
      if (!std::filesystem::is_directory(root, ec)) {
        return Fail("the file root " + root + " is not a folder");
      }
      fetch_options.file_roots.emplace_back(root);
    }
    CurlFetcher fetcher(fetch_options);
    MailService::Options service_options;
    service_options.first_retry_s = options.retry_delay_s;
    service_options.worker_number = std::max(worker, 1);
    const std::string worker_id = WorkerId(service_options.worker_number, HostName(), install);
    if (worker > 0) service_options.worker_id = worker_id;
    // The service's job leases, through the component's service client.
    auto client = ComponentReportObject::Create(registry, kServiceClientClass);
    if (!client) {
      return Fail("the component's service client cannot be created: " + client.status().message());
    }
    JobLeases leases(*report, **client, worker_id);
    // Between passes the loop waits for MAIL_INTERVAL or a queue notification;
    // a notified pass works on the notified endpoints only.
    WakeUp wake(stop_event);
    if (worker == 1) {
      wake.ForwardTo(std::vector<int>(wake_fds.begin() + 1, wake_fds.end()));
    } else if (worker > 1) {
      wake.WakeOnForeign(wake_fds[static_cast<std::size_t>(worker - 1)]);
    }
    WakeListener listener(wake, std::cerr);
    const auto waiter = wake.Subscribe();
    if (!waiter) return Fail(waiter.status().message());
    std::set<std::string> notified;  // empty: a pass over every endpoint
    auto next_full_pass = std::chrono::steady_clock::now();
    // The installation's upkeep is the first worker's.
    AutostartKeeper autostart(install);
    Housekeeping housekeeping(std::cerr);
    while (!g_stop.load()) {
      auto settings = LoadMailSettings(*report);
      const tarvo::base::Status loaded =
          settings ? LoadExtraSettings(database, &*settings) : settings.status();
      if (!loaded) {
        status = Fail("the settings cannot be loaded: " + loaded.message());
        break;
      }
      if (worker <= 1) {
        autostart.Apply(settings->auto_start_service, std::cerr);
        const auto keep_days =
            ReadLocalSetting(install / "tarvo_Excel_Report.mdb", "MAIL_LOG_KEEP_DAYS");
        if (!keep_days)
          std::cerr << "tarvo_excel_mail: " << keep_days.status().message() << std::endl;
        housekeeping.RunDaily({install / "log", settings->file_path, options.outbox},
                              keep_days ? *keep_days : std::string(), settings->overtime_days,
                              [&](const std::string& endpoint, const std::string& job) {
                                return record->IsPendingRetry(endpoint, job);
                              });
      }
      std::unique_ptr<Delivery> delivery;
      if (!options.sendmail.empty()) {
        delivery = std::make_unique<SendmailDelivery>(options.sendmail);
      } else if (options.outbox.empty()) {
        delivery = std::make_unique<SmtpDelivery>(settings->smtp);
      } else {
        delivery = std::make_unique<OutboxDelivery>(options.outbox);
      }
      if (!options.once && worker <= 1) listener.Update(*report);
      MailService service(*report, *settings, *delivery, fetcher, *record, std::cout, std::cerr,
                          service_options, &leases);
      const bool full_pass = notified.empty() || notified.count(kEveryEndpoint) > 0;
      std::vector<Endpoint> listed;
      const bool ran = service.RunPass(
          &g_stop,
          full_pass ? std::function<bool(const Endpoint&)>()
                    : [&](const Endpoint& e) { return notified.count(EndpointKey(e.wsdl)) > 0; },
          &listed);
      if (options.once) {
        status = ran && service.every_endpoint_worked() ? 0 : 1;
        break;
      }
      if (ran) {
        std::set<std::string> keys;
        for (const Endpoint& e : listed) keys.insert(EndpointKey(e.wsdl));
        wake.SetKnownEndpoints(std::move(keys));
      }
      if (full_pass) {
        next_full_pass =
            std::chrono::steady_clock::now() + std::chrono::seconds(PassIntervalSeconds(*settings));
      }
      notified = (*waiter)->WaitUntil(next_full_pass);
    }
  }  // the report object is released here: database closed, sheet host stopped
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo::mailer;
  const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "tarvo_excel_mail: " << options.status().message() << "\n" << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  auto stop_event = StopEvent::Create();
  if (!stop_event) return Fail(stop_event.status().message());
  g_stop_event = &*stop_event;
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) return Fail("libsodium cannot start");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("libcurl cannot start");

  const int status =
      options->workers > 0 ? RunWorkers(*options) : RunWorker(*options, 0, *stop_event);
  curl_global_cleanup();
  return status;
}
