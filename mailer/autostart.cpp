/*
 * Turns a Y or N flag into the enabled state of the systemd unit that serves an instance folder.
 * AutostartKeeper::Apply drops a flag it has already handled and passes a new one to
 * ApplyAutostart, which checks it, has InstanceUnit derive the unit name, and runs systemctl at
 * most twice: once to ask for the state and once to change it. The folder check and systemctl take
 * their root from the same environment variable, so both look at the same tree.
 */
#include "autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarvo::mailer {

namespace fs = std::filesystem;

namespace {

fs::path SystemdRoot() {
  const char* root = std::getenv(kSystemdRootEnv);
  return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/");
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

struct Ran {
  int status = -1;  // exit status; -1 when it did not run
  std::string output;
};

// Runs systemctl with `args` (no shell), standard output and error together.
Ran Systemctl(std::vector<std::string> args) {
  const fs::path root = SystemdRoot();
  if (root != "/") args.insert(args.begin(), "--root=" + root.string());
  args.insert(args.begin(), "systemctl");
  Ran ran;
  int fds[2];
  // With O_CLOEXEC the child's own pipe ends vanish at the exec, and only the copies on 1 and 2
  // stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ran.output = std::string("no pipe: ") + std::strerror(errno);
    return ran;
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    ran.output = std::string("systemctl cannot be started: ") + std::strerror(errno);
    return ran;
  }
  char buffer[4096];
  ssize_t n = 0;
  // read returns 0 only when the last write end is closed, which is why the parent has closed its
  // own. The output is drained before waitpid, so a long one cannot block systemctl on a full
  // pipe.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) ran.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is given the shell's way: signal 9 becomes 137. An exit status of 127 is
  // also what the child returns when the exec fails.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (ran.status == 127 && ran.output.empty()) ran.output = "systemctl is not installed";
  for (char& c : ran.output) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  ran.output = Trimmed(ran.output);
  return ran;
}

}  // namespace

base::Result<std::string> InstanceUnit(const fs::path& install) {
  std::error_code ec;
  const fs::path instances = SystemdRoot() / "var/lib/tarvo";
  const fs::path folder = fs::weakly_canonical(install, ec);
  const fs::path parent = fs::weakly_canonical(instances, ec);
  const std::string name = folder.filename().string();
  if (folder.parent_path() != parent) {
    return base::Status::NotFound(install.string() + " is not an instance folder (" +
                                  instances.string() + "/NAME): no systemd unit serves it");
  }
  const bool usable = !name.empty() && name[0] != '.' &&
                      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789:_.-") == std::string::npos;
  if (!usable) {
    return base::Status::InvalidArgument(
        "the folder name '" + name +
        "' cannot name a systemd instance (letters, digits, ':', '_', '.', '-')");
  }
  return "tarvo-excel-mail@" + name + ".service";
}

base::Result<AutostartChange> ApplyAutostart(const std::string& flag, const fs::path& install) {
  const std::string want = Trimmed(flag);
  if (want != "Y" && want != "N") {
    return base::Status::InvalidArgument("MAIL_AUTO_START_SERVICE is '" + flag +
                                         "', neither Y nor N: nothing is changed");
  }
  const auto unit = InstanceUnit(install);
  if (!unit) {
    std::string message =
        "MAIL_AUTO_START_SERVICE " + want + " is not applied: " + unit.status().message();
    return unit.status().code() == base::StatusCode::kNotFound
               ? base::Status::NotFound(std::move(message))
               : base::Status::InvalidArgument(std::move(message));
  }
  const bool enable = want == "Y";
  const Ran state = Systemctl({"is-enabled", *unit});
  // is-enabled exits 0 for enabled (and the like), 1 for disabled or missing.
  const bool enabled = state.status == 0;
  // A nonzero status alone does not prove that the unit is disabled. Unless the output says
  // "disabled", the change is tried, so that systemctl's own message reaches the operator if it
  // fails.
  if (state.status == 0 || state.output == "disabled") {
    if (enabled == enable) {
      return AutostartChange{false,
                             *unit + " is " + (enable ? "enabled" : "disabled") + " already"};
    }
  }
  const Ran change = Systemctl({enable ? "enable" : "disable", *unit});
  if (change.status != 0) {
    return base::Status::Io("MAIL_AUTO_START_SERVICE " + want + ": systemctl " +
                            (enable ? "enable " : "disable ") + *unit + " failed" +
                            (change.output.empty() ? "" : ": " + change.output));
  }
  return AutostartChange{true, *unit + (enable ? " enabled" : " disabled") +
                                   " (MAIL_AUTO_START_SERVICE " + want + ")"};
}

void AutostartKeeper::Apply(const std::string& flag, std::ostream& err) {
  if (applied_ == flag) return;
  // Stored before the attempt, so a failing flag is tried and reported once, not at each pass; the
  // sequence Y, N, Y is still handled three times.
  applied_ = flag;
  // A folder that no unit serves has nothing to enable; an empty flag asks
  // for nothing.
  if (Trimmed(flag).empty() || !InstanceUnit(install_)) return;
  const auto applied = ApplyAutostart(flag, install_);
  if (!applied) {
    err << "tarvo_excel_mail: " << applied.status().message() << std::endl;
  } else if (applied->changed) {
    err << "tarvo_excel_mail: " << applied->message << std::endl;
  }
}

}  // namespace tarvo::mailer
