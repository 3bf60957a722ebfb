#include "excel/host_process.h"

#include "excel/application.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvo::excel {
namespace {

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "killed by signal " + std::to_string(sig) + " (" + (name ? name : "unknown") + ")";
  }
  return "ended with status " + std::to_string(status);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* program, pid_t parent, int request_read, int answer_write,
                            int status_write) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died between fork and prctl; then nobody would kill us.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(request_read, 0) < 0 || ::dup2(answer_write, 1) < 0) {
    const int e = errno;
    (void)!::write(status_write, &e, sizeof e);
    ::_exit(127);
  }
  // Every other descriptor of the client stays out of the host, so that no
  // host keeps another host's pipes (or the client's files) open.
  // (The status pipe stays open until exec closes it.)
  if (status_write > 3) ::close_range(3, static_cast<unsigned>(status_write) - 1, 0);
  ::close_range(static_cast<unsigned>(status_write) + 1, ~0u, 0);
  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execv(program, argv);
  const int e = errno;
  (void)!::write(status_write, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::unique_ptr<HostProcess> HostProcess::Start(const std::string& program) {
  int request[2], answer[2], status[2];
  if (::pipe2(request, O_CLOEXEC) != 0) {
    throw Error(std::string("cannot create a pipe to the sheet host: ") + std::strerror(errno));
  }
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(request[0]);
    ::close(request[1]);
    throw Error(std::string("cannot create a pipe to the sheet host: ") + std::strerror(e));
  }
  if (::pipe2(status, O_CLOEXEC) != 0) {
    const int e = errno;
    for (int fd : {request[0], request[1], answer[0], answer[1]}) ::close(fd);
    throw Error(std::string("cannot create a pipe to the sheet host: ") + std::strerror(e));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(program.c_str(), parent, request[0], answer[1], status[1]);
  const int fork_errno = errno;
  ::close(request[0]);
  ::close(answer[1]);
  ::close(status[1]);
  if (pid < 0) {
    for (int fd : {request[1], answer[0], status[0]}) ::close(fd);
    throw Error(std::string("cannot start the sheet host: ") + std::strerror(fork_errno));
  }
  // The status pipe closes on a successful exec; otherwise it carries errno.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n > 0) {
    ::close(request[1]);
    ::close(answer[0]);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    throw Error("cannot start the sheet host " + program + ": " + std::strerror(child_errno));
  }
  return std::unique_ptr<HostProcess>(new HostProcess(pid, request[1], answer[0]));
}

HostProcess::HostProcess(pid_t pid, int to_host, int from_host)
    : pid_(pid), to_host_(to_host), from_host_(from_host) {}

HostProcess::~HostProcess() {
  Stop(std::chrono::milliseconds(2000));
  CloseFd(from_host_);
}

PipeStatus HostProcess::Exchange(const protocol::Fields& request, std::chrono::milliseconds timeout,
                                 protocol::Fields* answer) {
  answer->clear();
  if (to_host_ < 0) return PipeStatus::kClosed;
  const PipeStatus w = WriteAll(to_host_, protocol::EncodeFrame(request));
  if (w != PipeStatus::kOk) return w;
  return ReadFrame(from_host_, timeout, answer);
}

void HostProcess::CloseRequestPipe() { CloseFd(to_host_); }

bool HostProcess::Reap(bool block) {
  if (ended_) return true;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    ended_ = Describe(st);
    return true;
  }
  if (r < 0) {
    // Someone else reaped it (a SIGCHLD handler of the caller): it has ended.
    ended_ = "ended (its exit status was collected elsewhere)";
    return true;
  }
  return false;
}

bool HostProcess::Running() { return !Reap(false); }

std::string HostProcess::Stop(std::chrono::milliseconds grace) {
  if (ended_) return *ended_;
  // A closed request pipe tells the host to end.
  CloseRequestPipe();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!Reap(false) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  return *ended_;
}

}  // namespace tarvo::excel
