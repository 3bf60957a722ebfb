/*
 * Forks and executes a server program, then tries to connect to its port until one attempt
 * succeeds or the time is up. The parent keeps the write end of the child's input pipe, and the
 * destructor uses it together with SIGTERM to end the server.
 */
#include "tests/support/loopback_server.h"

#include "tests/support/loopback.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvo::testing {

LoopbackServerProcess::LoopbackServerProcess(const std::vector<std::string>& argv, int port)
    : port_(port) {
  // These pointers refer to the strings in argv, and execv needs the null at the end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2];
  if (::pipe(in) != 0) throw std::runtime_error("no pipe for " + argv.at(0));
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv.at(0));
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  stdin_ = in[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The probe is a real connection, closed at once, so the server sees at least one client that
    // sends nothing.
    if (const int fd = ConnectLoopback(port_); fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::close(stdin_);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  throw std::runtime_error(argv.at(0) + " does not listen on port " + std::to_string(port_));
}

LoopbackServerProcess::~LoopbackServerProcess() {
  ::close(stdin_);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tarvo::testing
