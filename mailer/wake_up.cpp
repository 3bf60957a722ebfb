// Wake-ups through one eventfd per waiter plus the shared stop eventfd.
#include "wake_up.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace tarvo::mailer {
namespace {

// A new eventfd; an I/O failure saying what `what` cannot be made without it.
base::Result<int> NewEventFd(const char* what) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    return base::Status::Io(std::string(what) + " cannot be made: eventfd: " + ::strerror(errno));
  }
  return fd;
}

}  // namespace

base::Result<StopEvent> StopEvent::Create() {
  const auto fd = NewEventFd("the stop event");
  if (!fd) return fd.status();
  return StopEvent(*fd);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
StopEvent::StopEvent(StopEvent&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void StopEvent::Raise() {
  // Nothing reads this eventfd, so one write keeps it readable for each waiter.
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

bool StopEvent::raised() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

WakeUp::~WakeUp() = default;

// The caller owns the waiter and the hub keeps a bare pointer, which ~Waiter removes; so the hub
// must outlive its waiters.
base::Result<std::unique_ptr<WakeUp::Waiter>> WakeUp::Subscribe() {
  const auto fd = NewEventFd("a waiter of the wake-up");
  if (!fd) return fd.status();
  std::unique_ptr<Waiter> waiter(new Waiter(*this, *fd));
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.push_back(waiter.get());
  return waiter;
}

void WakeUp::Unsubscribe(Waiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

void WakeUp::Notify(const std::string& endpoint_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Waiter* w : waiters_) w->Add(endpoint_key);
  const uint64_t one = 1;
  for (int fd : forward_to_) (void)!::write(fd, &one, sizeof one);
}

void WakeUp::ForwardTo(std::vector<int> fds) {
  std::lock_guard<std::mutex> lock(mutex_);
  forward_to_ = std::move(fds);
}

void WakeUp::WakeOnForeign(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  foreign_fd_ = fd;
}

void WakeUp::SetKnownEndpoints(std::set<std::string> keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  known_ = std::move(keys);
  endpoints_known_ = true;
}

bool WakeUp::IsKnown(const std::string& endpoint_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A separate flag, since an empty known_ after SetKnownEndpoints means that no endpoint is
  // known.
  return !endpoints_known_ || known_.count(endpoint_key) > 0;
}

WakeUp::Waiter::~Waiter() {
  hub_.Unsubscribe(this);
  ::close(fd_);
}

void WakeUp::Waiter::Add(const std::string& key) {
  // Only the first notification of a batch needs to wake the waiter.
  if (pending_.insert(key).second && pending_.size() == 1) {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

std::set<std::string> WakeUp::Waiter::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(hub_.mutex_);
      // Looked at before the deadline and stop, so keys that came while the worker was busy are
      // answered even when the time is already up.
      if (!pending_.empty()) {
        // The counter is reset under the same lock as pending_; left set, it would make the next
        // poll return at once with nothing pending.
        uint64_t count = 0;
        (void)!::read(fd_, &count, sizeof count);
        return std::exchange(pending_, {});
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || hub_.stop_.raised()) return {};
    // Rounded up: 0.4 ms left rounded down to 0 would make poll return at once, again and again
    // until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int foreign = -1;
    {
      std::lock_guard<std::mutex> lock(hub_.mutex_);
      foreign = hub_.foreign_fd_;
    }
    // poll ignores a negative descriptor and reports 0 for it, so foreign may be -1.
    pollfd fds[3] = {{fd_, POLLIN, 0}, {hub_.stop_.fd(), POLLIN, 0}, {foreign, POLLIN, 0}};
    // A wait of 150 s takes three rounds of 60, 60 and 30 s, which also keeps the value within
    // int.
    const int timeout = static_cast<int>(std::min<long long>(left, 60'000));
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return {};
    // Keys that arrive in pending_ meanwhile stay there for the next call.
    if (fds[2].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(foreign, &count, sizeof count);
      return {kEveryEndpoint};
    }
  }
}

}  // namespace tarvo::mailer
