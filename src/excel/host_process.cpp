#include "excel/host_process.h"

#include <algorithm>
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

// Closes every descriptor from `from` up to `to` (inclusive). close_range
// where the kernel has it, else one close() a descriptor up to the limit.
void CloseRange(int from, int to) {
  if (from > to) return;
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  const int last = limit > 0 && limit - 1 < to ? static_cast<int>(limit - 1) : to;
  for (int fd = from; fd <= last && fd < (1 << 20); ++fd) ::close(fd);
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
  // A client started with some of 0, 1 and 2 closed gets its pipes on those
  // numbers: move all three above 2 first, so that dup2 below neither
  // clobbers one with another nor leaves a descriptor with close-on-exec set.
  const int given[] = {status_write, request_read, answer_write};
  status_write = ::fcntl(status_write, F_DUPFD_CLOEXEC, 3);
  request_read = ::fcntl(request_read, F_DUPFD_CLOEXEC, 3);
  answer_write = ::fcntl(answer_write, F_DUPFD_CLOEXEC, 3);
  if (status_write < 0) ::_exit(127);
  for (const int fd : given) {
    if (fd <= 2) ::close(fd);
  }
  if (request_read < 0 || answer_write < 0 || ::dup2(request_read, 0) < 0 ||
      ::dup2(answer_write, 1) < 0) {
    const int e = errno;
    (void)!::write(status_write, &e, sizeof e);
    ::_exit(127);
  }
  // Standard error stays the client's; where the client has none, /dev/null,
  // so that the first file the host opens does not become its standard error.
  if (::fcntl(2, F_GETFD) < 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0 && null != 2) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  // Every other descriptor of the client stays out of the host, so that no
  // host keeps another host's pipes (or the client's files) open.
  // (The status pipe stays open until exec closes it.)
  CloseRange(3, status_write - 1);
  CloseRange(status_write + 1, ~0u >> 1);
  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execv(program, argv);
  const int e = errno;
  (void)!::write(status_write, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

base::Result<std::unique_ptr<HostProcess>> HostProcess::Start(const std::string& program) {
  int request[2], answer[2], status[2];
  if (::pipe2(request, O_CLOEXEC) != 0) {
    return base::Status::Io(std::string("cannot create a pipe to the sheet host: ") +
                            std::strerror(errno));
  }
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(request[0]);
    ::close(request[1]);
    return base::Status::Io(std::string("cannot create a pipe to the sheet host: ") +
                            std::strerror(e));
  }
  if (::pipe2(status, O_CLOEXEC) != 0) {
    const int e = errno;
    for (int fd : {request[0], request[1], answer[0], answer[1]}) ::close(fd);
    return base::Status::Io(std::string("cannot create a pipe to the sheet host: ") +
                            std::strerror(e));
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
    return base::Status::Io(std::string("cannot start the sheet host: ") +
                            std::strerror(fork_errno));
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
    return base::Status::Io("cannot start the sheet host " + program + ": " +
                            std::strerror(child_errno));
  }
  // Requests are written without blocking, so a host that stops reading
  // cannot hold the client beyond the call's time-out.
  ::fcntl(request[1], F_SETFL, ::fcntl(request[1], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<HostProcess>(new HostProcess(pid, request[1], answer[0]));
}

HostProcess::HostProcess(pid_t pid, int to_host, int from_host)
    : pid_(pid), to_host_(to_host), from_host_(from_host) {}

HostProcess::~HostProcess() { Stop(std::chrono::milliseconds(2000)); }

PipeStatus HostProcess::Exchange(const std::string& request_frame,
                                 std::chrono::milliseconds timeout, protocol::Fields* answer) {
  answer->clear();
  if (to_host_ < 0) return PipeStatus::kClosed;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const PipeStatus w = WriteAll(to_host_, request_frame, timeout);
  if (w != PipeStatus::kOk) return w;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return ReadFrame(from_host_, std::max(left, std::chrono::milliseconds(0)), answer);
}

void HostProcess::ClosePipes() {
  CloseFd(to_host_);
  CloseFd(from_host_);
}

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
  // A closed request pipe tells the host to end; a closed answer pipe ends a
  // host that is still writing an answer nobody will read.
  ClosePipes();
  if (ended_) return *ended_;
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
