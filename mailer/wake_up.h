// The wake-up of the mail service's loop: between two passes a worker waits
// for "the interval has elapsed OR an endpoint was notified OR stop". Every
// notification reaches every worker; the endpoints notified while a worker is
// busy are kept as one set, so any number of notifications during a pass
// makes one more pass.
//
// Thread-safe. StopEvent::Raise is async-signal-safe (a write to an eventfd),
// so a signal handler may call it.
#pragma once

#include "base/status.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo::mailer {

// A stop request that every waiter sees: an eventfd that, once written, stays
// readable.
class StopEvent {
 public:
  // A stop event not raised yet; an I/O failure when no eventfd can be made.
  static base::Result<StopEvent> Create();
  StopEvent(StopEvent&& other) noexcept;
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  StopEvent& operator=(StopEvent&&) = delete;

  void Raise();
  bool raised() const;
  int fd() const { return fd_; }

 private:
  explicit StopEvent(int fd) : fd_(fd) {}
  int fd_;
};

// The key a waiter answers when another worker process was notified: which
// endpoint is not known here, so the pass goes over every endpoint.
inline constexpr char kEveryEndpoint[] = "*";

class WakeUp {
 public:
  class Waiter;

  explicit WakeUp(const StopEvent& stop) : stop_(stop) {}
  ~WakeUp();

  // A waiter for one worker; it receives the notifications from now on. An
  // I/O failure when no eventfd can be made for it.
  base::Result<std::unique_ptr<Waiter>> Subscribe();

  // Records a notification for the endpoint with that key (EndpointKey) at
  // every waiter and wakes them.
  void Notify(const std::string& endpoint_key);

  // The keys of the endpoints that the mail service works on, after it has
  // read its endpoint list; until then every key counts as known.
  void SetKnownEndpoints(std::set<std::string> keys);
  bool IsKnown(const std::string& endpoint_key) const;

  // Worker processes: only one listens on the socket. Its hub passes every
  // notification on to the eventfds of the other workers (ForwardTo); their
  // hubs wake on theirs (WakeOnForeign) and answer kEveryEndpoint. The fds
  // stay owned by the caller and must outlive the hub.
  void ForwardTo(std::vector<int> fds);
  void WakeOnForeign(int fd);

 private:
  friend class Waiter;
  void Unsubscribe(Waiter* waiter);

  const StopEvent& stop_;
  mutable std::mutex mutex_;
  std::vector<Waiter*> waiters_;
  bool endpoints_known_ = false;
  std::set<std::string> known_;
  std::vector<int> forward_to_;
  int foreign_fd_ = -1;
};

class WakeUp::Waiter {
 public:
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Waits until `deadline`, a notification or stop. Answers the keys of the
  // endpoints notified since the last call (empty at the deadline or on stop)
  // and forgets them.
  std::set<std::string> WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  friend class WakeUp;
  Waiter(WakeUp& hub, int fd) : hub_(hub), fd_(fd) {}
  void Add(const std::string& key);  // under hub.mutex_

  WakeUp& hub_;
  int fd_;
  std::set<std::string> pending_;  // guarded by hub_.mutex_
};

}  // namespace tarvo::mailer
