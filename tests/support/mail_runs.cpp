/*
 * Runs the mail program on a prepared installation and gathers what it leaves behind. A run goes
 * from OutboxInstallation through StartMail to FinishMail, with the run's name linking the last
 * two through its output files. KillProcessTree breaks a run off midway.
 */
#include "tests/support/mail_runs.h"

#include <algorithm>
#include <fstream>
#include <signal.h>
#include <sstream>

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// The processes pid started, from /proc.
std::vector<pid_t> Children(pid_t pid) {
  // Linux lists children per thread, so the lists of all the tasks are joined. With the error
  // code, a process that is already gone gives an empty list.
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

}  // namespace

std::unique_ptr<MailInstallation> OutboxInstallation(
    const MailProgramPaths& paths, const std::string& service_password, const std::string& url,
    const std::map<std::string, std::string>& models) {
  auto installation = std::make_unique<MailInstallation>(paths, service_password);
  const fs::path model_path = installation->install() / "models";
  fs::create_directories(model_path);
  fs::create_directories(installation->File("reports"));
  // The temporary stream closes at the end of the statement, so each model is completely written
  // before the next step.
  for (const auto& [file, xml] : models) std::ofstream(model_path / file) << xml;
  installation->Configure({{"MODEL_PATH", model_path.string()},
                           {"MAIL_FILE_PATH", installation->File("reports").string()},
                           {"MAIL_INTERVAL_TIME", "Y"},
                           {"MAIL_INTERVAL", "30"},
                           {"MAIL_OVERTIME_DAYS", "30"},
                           {"MAIL_FROM", "fallback@example.com"},
                           {"MAIL_SMTP_SERVER", "127.0.0.1"},
                           {"MAIL_SMTP_PORT", "25"},
                           {"MAIL_NEED_CHECK", "N"}},
                          url);
  return installation;
}

pid_t StartMail(const MailInstallation& installation, const std::vector<std::string>& extra,
                const std::string& name) {
  std::vector<std::string> args = {installation.paths().excel_mail, "--install",
                                   installation.install().string(), "--outbox",
                                   installation.File("outbox").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return installation.Spawn(args, name);
}

// The name has to be the one given to StartMail, because it selects the .out and .err files. They
// are read after Stop, when the program has finished writing.
MailRun FinishMail(const MailInstallation& installation, pid_t pid, const std::string& name,
                   bool terminate) {
  MailRun run;
  run.status = MailInstallation::Stop(pid, terminate);
  run.out = ReadTextFile(installation.File(name + ".out"));
  run.err = ReadTextFile(installation.File(name + ".err"));
  return run;
}

// Children are looked up before their parent dies, since orphans are handed to another process and
// could no longer be found under pid. The process is not reaped here; a later FinishMail does that
// and reports 137.
void KillProcessTree(pid_t pid) {
  for (pid_t child : Children(pid)) KillProcessTree(child);
  ::kill(pid, SIGKILL);
}

std::vector<std::string> OutboxFiles(const MailInstallation& installation) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(installation.File("outbox")))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A final line end adds no empty line: "a\nb\n" gives a and b, and an empty text gives no lines.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace tarvo::testing
