// An installation of the mail service for tests and benchmarks: a temporary
// folder with the install folder assembled from the build tree (the model
// database, links to the sheet host and the add-in), a class registry with
// the component registered, the working database filled with settings and one
// endpoint, and the programs started with an environment that points into the
// folder (TARVO_CLASS_REGISTRY, XDG_CONFIG_HOME, TMPDIR, the service password).
//
//   MailInstallation mail(paths, "service-password");
//   mail.Configure({{"MAIL_INTERVAL", "300"}}, service.url());
//   pid_t pid = mail.Spawn({paths.excel_mail, "--install", mail.install().string()}, "mail");
//   ...
//   MailInstallation::Stop(pid, true);
#pragma once

#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvo::testing {

// The built programs and files an installation is made of.
struct MailProgramPaths {
  std::string excel_mail;  // tarvo_excel_mail
  std::string script;      // tarvo_script (registers the library)
  std::string library;     // the component library
  std::string sheet_host;  // tarvo_sheet_host
  std::string addin;       // Model_Report_Mail.xla
  std::string model_db;    // tarvo_Excel_Report_Model.mdb
};

class MailInstallation {
 public:
  // Assembles the folders and registers the library. Throws std::runtime_error
  // when the registration fails.
  MailInstallation(MailProgramPaths paths, std::string service_password);

  const MailProgramPaths& paths() const { return paths_; }
  const std::filesystem::path& install() const { return install_; }
  // root / name (nothing is created).
  std::filesystem::path File(const std::string& name) const { return root_.File(name); }

  // A fresh working database from the model with these settings (besides WSDL
  // and CHAR_SET ENGLISH) and endpoint 1 = endpoint_url. Throws on failure.
  void Configure(const std::vector<std::pair<std::string, std::string>>& settings,
                 const std::string& endpoint_url);

  // Starts a program with the installation's environment; its standard output
  // and error go to File(name + ".out") and File(name + ".err").
  pid_t Spawn(const std::vector<std::string>& args, const std::string& name) const;

  // Waits for the program (after SIGTERM when `terminate`; SIGKILL after 60 s)
  // and answers its exit status, or 128 + the signal.
  static int Stop(pid_t pid, bool terminate);

  // Polls `done` every 5 ms until it holds or `limit` has passed.
  template <typename Condition>
  static bool WaitFor(Condition done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pause();
    }
    return true;
  }

 private:
  static void Pause();

  MailProgramPaths paths_;
  TempDir root_;
  std::filesystem::path install_;
  std::vector<std::string> env_;
};

// The text of a file ("" when it cannot be read).
std::string ReadTextFile(const std::filesystem::path& path);

// S as an SQL text literal: in single quotes, its own single quotes doubled.
std::string SqlText(const std::string& s);

}  // namespace tarvo::testing
