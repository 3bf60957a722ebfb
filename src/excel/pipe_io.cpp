#include "excel/pipe_io.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tarvo::excel {
namespace {

using Clock = std::chrono::steady_clock;

// Blocks SIGPIPE on this thread for the life of the guard and discards a
// SIGPIPE that the guarded writes raised, so a dead reader never kills the
// process (a library must not change the process's signal dispositions).
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// The poll time-out for a deadline: -1 without one, nullopt once it has passed.
std::optional<int> PollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

// Reads exactly n bytes into out; the deadline applies to the whole read.
PipeStatus ReadExact(int fd, char* out, std::size_t n, std::optional<Clock::time_point> deadline) {
  std::size_t got = 0;
  while (got < n) {
    const std::optional<int> wait_ms = PollTimeout(deadline);
    if (!wait_ms) return PipeStatus::kTimedOut;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, *wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return PipeStatus::kFailed;
    }
    if (r == 0) continue;  // the deadline check above ends the loop
    const ssize_t k = ::read(fd, out + got, n - got);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return PipeStatus::kFailed;
    }
    if (k == 0) return PipeStatus::kClosed;
    got += static_cast<std::size_t>(k);
  }
  return PipeStatus::kOk;
}

}  // namespace

PipeStatus WriteAll(int fd, std::string_view data,
                    std::optional<std::chrono::milliseconds> timeout) {
  SigpipeGuard guard;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t k = ::write(fd, data.data() + put, data.size() - put);
    if (k >= 0) {
      put += static_cast<std::size_t>(k);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) return PipeStatus::kClosed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return PipeStatus::kFailed;
    // A non-blocking descriptor whose pipe is full: wait until the reader
    // makes room, up to the deadline.
    const std::optional<int> wait_ms = PollTimeout(deadline);
    if (!wait_ms) return PipeStatus::kTimedOut;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, *wait_ms);
    if (r < 0 && errno != EINTR) return PipeStatus::kFailed;
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
      // POLLERR on a pipe's write end: its reader has gone.
      return (p.revents & POLLERR) ? PipeStatus::kClosed : PipeStatus::kFailed;
    }
  }
  return PipeStatus::kOk;
}

PipeStatus ReadFrame(int fd, std::optional<std::chrono::milliseconds> timeout,
                     protocol::Fields* fields) {
  fields->clear();
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  unsigned char header[4];
  PipeStatus s = ReadExact(fd, reinterpret_cast<char*>(header), 4, deadline);
  if (s != PipeStatus::kOk) return s;
  const std::uint32_t n = protocol::DecodeLength(header);
  if (n > protocol::kMaxBody) return PipeStatus::kCorrupt;
  std::string body(n, '\0');
  s = ReadExact(fd, body.data(), n, deadline);
  if (s != PipeStatus::kOk) return s;
  auto decoded = protocol::DecodeBody(body);
  if (!decoded) return PipeStatus::kCorrupt;
  *fields = std::move(*decoded);
  return PipeStatus::kOk;
}

}  // namespace tarvo::excel
