/*
 * Builds a throwaway mail installation in a temporary folder and runs programs in it. The
 * constructor lays out the files and registers the component through the same Spawn and Stop that
 * callers use. Configure then makes the working database from the model copy. Spawned programs
 * find the installation through the variables in env_, which override those of the test process.
 */
#include "tests/support/mail_installation.h"

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvo::testing {
namespace fs = std::filesystem;

// O'NEIL becomes 'O''NEIL'.
std::string SqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string ReadTextFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// install_ is computed from root_, so root_ has to stay declared before it in the class.
MailInstallation::MailInstallation(MailProgramPaths paths, std::string service_password)
    : paths_(std::move(paths)), root_("mail-installation"), install_(root_.path() / "install") {
  for (const char* d : {"install/log", "install/bin", "outbox", "config", "tmp"}) {
    fs::create_directories(root_.path() / d);
  }
  fs::copy_file(paths_.model_db, install_ / "tarvo_Excel_Report_Model.mdb");
  // A relative link target is resolved from the folder holding the link, so the program paths have
  // to be absolute.
  fs::create_symlink(paths_.sheet_host, install_ / "bin/tarvo_sheet_host");
  fs::create_symlink(paths_.addin, install_ / "Model_Report_Mail.xla");
  // Has to be filled before the Spawn below, which passes it to the registration.
  env_ = {"TARVO_CLASS_REGISTRY=" + File("classes").string(),
          "XDG_CONFIG_HOME=" + File("config").string(), "TMPDIR=" + File("tmp").string(),
          "TARVO_SERVICE_PASSWORD=" + service_password};
  const pid_t reg = Spawn({paths_.script, "--register", paths_.library}, "register");
  if (Stop(reg, false) != 0) {
    throw std::runtime_error("the component cannot be registered: " +
                             ReadTextFile(File("register.err")));
  }
}

void MailInstallation::Configure(const std::vector<std::pair<std::string, std::string>>& settings,
                                 const std::string& endpoint_url) {
  const fs::path db = install_ / "tarvo_Excel_Report.mdb";
  fs::copy_file(install_ / "tarvo_Excel_Report_Model.mdb", db,
                fs::copy_options::overwrite_existing);
  // Each code is deleted before it is inserted, so the last pair for a code wins: a caller's
  // CHAR_SET replaces ENGLISH in Excel_Settings.
  std::vector<std::pair<std::string, std::string>> all = {{"WSDL", endpoint_url},
                                                          {"CHAR_SET", "ENGLISH"}};
  all.insert(all.end(), settings.begin(), settings.end());
  // In one transaction, a failing statement leaves the copied model unchanged, since closing the
  // handle rolls back.
  std::string sql = "BEGIN;";
  for (const auto& [code, value] : all) {
    sql += "DELETE FROM Excel_Settings WHERE Setting_Code = " + SqlText(code) +
           ";INSERT INTO Excel_Settings (Setting_Code, Setting_Value) VALUES (" + SqlText(code) +
           ", " + SqlText(value) + ");";
  }
  sql += "INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, " + SqlText(endpoint_url) +
         ", 'ENGLISH');COMMIT;";
  sqlite3* handle = nullptr;
  char* message = nullptr;
  int rc = sqlite3_open(db.c_str(), &handle);
  if (rc == SQLITE_OK) rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
  // Copied before the free and the close, which end the life of SQLite's own strings.
  const std::string why = message != nullptr ? message : sqlite3_errmsg(handle);
  sqlite3_free(message);
  sqlite3_close(handle);
  if (rc != SQLITE_OK) throw std::runtime_error("the installation cannot be configured: " + why);
}

pid_t MailInstallation::Spawn(const std::vector<std::string>& args,
                              const std::string& name) const {
  std::vector<std::string> env(env_);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Keeps the equals sign, so TMPDIR= does not match TMPDIR_OLD=. An entry without one gives an
    // empty prefix, which matches everything, and is dropped.
    const std::string var = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env_.begin(), env_.end(),
                     [&](const std::string& o) { return o.rfind(var, 0) == 0; }))
      env.push_back(entry);
  }
  // Built before the fork, so the child need not allocate memory between fork and exec, where a
  // lock held by another thread could block it.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string out = File(name + ".out").string();
  const std::string err = File(name + ".err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

int MailInstallation::Stop(pid_t pid, bool terminate) {
  if (terminate) ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // waitpid has no time limit of its own, so it is polled without blocking.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    Pause();
  }
  // A program ended by SIGKILL gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void MailInstallation::Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

}  // namespace tarvo::testing
