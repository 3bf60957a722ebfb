// A server program that a test starts on a loopback port: its standard input
// is a pipe held open for the object's life (scripts that serve until their
// input closes end with it), its output and errors go to /dev/null.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvo::testing {

class LoopbackServerProcess {
 public:
  // Runs argv (argv[0] a path) and waits until 127.0.0.1:port accepts a
  // connection; throws std::runtime_error when it does not within 20 s.
  LoopbackServerProcess(const std::vector<std::string>& argv, int port);
  // Closes its input, sends SIGTERM and waits for it.
  ~LoopbackServerProcess();
  LoopbackServerProcess(const LoopbackServerProcess&) = delete;
  LoopbackServerProcess& operator=(const LoopbackServerProcess&) = delete;

  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace tarvo::testing
