// A virtual X server (Xvfb) for a test: started on a free display number
// (chosen by the server itself through -displayfd), optionally with cookie
// authorization from an authority file, and stopped (SIGTERM, then waited
// for) by the destructor, or when the thread that started it ends. Header-only.
//
//   XvfbServer x;                 // DISPLAY=x.display() accepts any local client
//   XvfbServer locked("/tmp/a");  // clients need the cookie in /tmp/a
#pragma once

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::testing {

class XvfbServer {
 public:
  // Throws std::runtime_error when Xvfb cannot be started or names no display
  // within 20 s. With `auth_file`, the server reads its cookies from that file.
  explicit XvfbServer(const std::string& auth_file = {}, const std::string& screen = "1280x1024x24") {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) throw std::runtime_error("XvfbServer: Xvfb is not installed");
    std::vector<std::string> args = {program, "-displayfd", "3", "-nolisten", "tcp",
                                     "-screen", "0", screen};
    if (!auth_file.empty()) {
      args.push_back("-auth");
      args.push_back(auth_file);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("XvfbServer: no pipe");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec. The server goes with the
      // test, and holds none of the test's descriptors (a death test's
      // status pipe among them), so a failing test cannot hang on it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fds[1], 3);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close_range(4, ~0U, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(null);
    if (pid_ < 0) {
      ::close(fds[0]);
      throw std::runtime_error("XvfbServer: cannot fork");
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      Stop();
      throw std::runtime_error("XvfbServer: Xvfb named no display");
    }
    display_ = ":" + number;
  }
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // The DISPLAY value of the server, ":N".
  const std::string& display() const { return display_; }

 private:
  // The path of `name` in PATH, or "" when it is not there.
  static std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const std::string file = folders.substr(start, end - start) + "/" + name;
      if (end > start && ::access(file.c_str(), X_OK) == 0) return file;
      start = end + 1;
    }
    return {};
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tarvo::testing
