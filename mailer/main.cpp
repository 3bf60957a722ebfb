// tarvo_excel_mail: the report mail service. It drives the component's report
// object through the automation entry points (found through the class
// registry), delivers the mails and reports each job's outcome to its service.
//
// Exit status: 0 after --once or a stop by SIGINT/SIGTERM; 1 when the
// component cannot be loaded or started or the installation cannot be used;
// 2 for a bad command line.
#include "attachment_fetch.h"
#include "automation/registry.h"
#include "delivery.h"
#include "instance_lock.h"
#include "mail_service.h"
#include "mail_settings.h"
#include "options.h"
#include "report_object.h"
#include "state_file.h"
#include "wake_listener.h"
#include "wake_protocol.h"
#include "wake_up.h"

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <set>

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo::mailer;
  std::string error;
  const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "tarvo_excel_mail: " << error << "\n" << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  StopEvent stop_event;
  g_stop_event = &stop_event;
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) return Fail("libsodium cannot start");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("libcurl cannot start");

  int status = 0;
  {
    const auto registry = tarvo::automation::RegistryPath();
    auto report = ComponentReportObject::Create(registry, &error);
    if (!report) return Fail("the component cannot be loaded: " + error);

    std::filesystem::path install = options->install.empty()
                                        ? std::filesystem::path(report->library()).parent_path()
                                        : std::filesystem::path(options->install);
    std::error_code ec;
    install = std::filesystem::absolute(install, ec);
    if (!std::filesystem::is_directory(install, ec)) {
      return Fail("the install folder " + install.string() + " does not exist");
    }
    auto lock = InstanceLock::Acquire(install / "tarvo_excel_mail.lock", &error);
    if (!lock) return Fail(error);

    const auto init = report->CallNumber("fInit", {install.string()}, &error);
    if (!init || *init != 1) {
      return Fail("fInit failed for the install folder " + install.string() + ": " +
                  (init ? "it answered " + std::to_string(*init) : error));
    }
    auto state = StateFile::Load(install / "tarvo_excel_mail.state", &error);
    if (!state) return Fail(error);
    if (!options->outbox.empty()) {
      std::filesystem::create_directories(options->outbox, ec);
      if (!std::filesystem::is_directory(options->outbox, ec)) {
        return Fail("the outbox folder " + options->outbox + " cannot be created");
      }
    }
    CurlFetcher::Options fetch_options;
    for (const std::string& root : options->file_roots) {
      if (!std::filesystem::is_directory(root, ec)) {
        return Fail("the file root " + root + " is not a folder");
      }
      fetch_options.file_roots.emplace_back(root);
    }
    CurlFetcher fetcher(fetch_options);
    MailService::Options service_options;
    service_options.max_attempts = options->max_attempts;
    // Between passes the loop waits for MAIL_INTERVAL or a queue notification;
    // a notified pass works on the notified endpoints only.
    WakeUp wake(stop_event);
    WakeListener listener(wake, std::cerr);
    const auto waiter = wake.Subscribe();
    std::set<std::string> notified;  // empty: a pass over every endpoint
    auto next_full_pass = std::chrono::steady_clock::now();
    while (!g_stop.load()) {
      const auto settings = LoadMailSettings(*report, &error);
      if (!settings) {
        status = Fail("the settings cannot be loaded: " + error);
        break;
      }
      std::unique_ptr<Delivery> delivery;
      if (options->outbox.empty()) {
        delivery = std::make_unique<SmtpDelivery>(settings->smtp);
      } else {
        delivery = std::make_unique<OutboxDelivery>(options->outbox);
      }
      if (!options->once) listener.Update(*report);
      MailService service(*report, *settings, *delivery, fetcher, *state, std::cout, std::cerr,
                          service_options);
      const bool full_pass = notified.empty();
      std::vector<Endpoint> listed;
      const bool ran = service.RunPass(
          &g_stop,
          full_pass ? std::function<bool(const Endpoint&)>()
                    : [&](const Endpoint& e) { return notified.count(EndpointKey(e.wsdl)) > 0; },
          &listed);
      if (options->once) {
        status = ran ? 0 : 1;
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
      notified = waiter->WaitUntil(next_full_pass);
    }
  }  // the report object is released here: database closed, sheet host stopped
  curl_global_cleanup();
  return status;
}
