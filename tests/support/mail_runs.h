// Runs of tarvo_excel_mail on installations made by MailInstallation
// (tests/support/mail_installation.h), mailing into the installation's
// outbox folder: for the tests and benchmarks of many workers on one queue.
//
//   auto a = OutboxInstallation(paths, "service-password", service.url());
//   MailRun run = FinishMail(*a, StartMail(*a, {"--once", "--workers", "2"}, "run"), "run");
#pragma once

#include "tests/support/mail_installation.h"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvo::testing {

struct MailRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// An installation whose one endpoint is url, with the settings of a run into
// the outbox (File("outbox")), reports in File("reports") and the further
// report models (file name, XML text) in install()/models.
std::unique_ptr<MailInstallation> OutboxInstallation(
    const MailProgramPaths& paths, const std::string& service_password, const std::string& url,
    const std::map<std::string, std::string>& models = {});

// Starts tarvo_excel_mail --install … --outbox … with the further arguments.
pid_t StartMail(const MailInstallation& installation, const std::vector<std::string>& extra,
                const std::string& name);
// Waits for the run (after SIGTERM when terminate) and reads its output.
MailRun FinishMail(const MailInstallation& installation, pid_t pid, const std::string& name,
                   bool terminate = false);

// Ends a process and every process it started, at once (SIGKILL), children
// first: a worker killed in the middle of its work.
void KillProcessTree(pid_t pid);

// The file names in the installation's outbox, sorted.
std::vector<std::string> OutboxFiles(const MailInstallation& installation);

// The lines of a text.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace tarvo::testing
