// A virtual X server (Xvfb) for a test: started on a free display number
// (chosen by the server itself through -displayfd), optionally with cookie
// authorization from an authority file, and stopped (SIGTERM, then waited
// for) by the destructor. Header-only.
//
//   XvfbServer x;                 // DISPLAY=x.display() accepts any local client
//   XvfbServer locked("/tmp/a");  // clients need the cookie in /tmp/a
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::testing {

class XvfbServer {
 public:
  // Throws std::runtime_error when Xvfb cannot be started or names no display
  // within 20 s. With `auth_file`, the server reads its cookies from that file.
  explicit XvfbServer(const std::string& auth_file = {}, const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("XvfbServer: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                     "-screen", "0", screen};
    if (!auth_file.empty()) {
      args.push_back("-auth");
      args.push_back(auth_file);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("XvfbServer: Xvfb cannot be started (is xvfb installed?)");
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
