// The notification client: a blocking connect with a time-out, one line out,
// one line back.
#include "service/mail_notifier.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::service {
namespace {

// Closes the descriptor on every return path of SendOnce after the connect. Copying is disabled
// because two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Worked out anew in each round, so an interrupted poll does not extend the wait. Rounding up
    // matters near the end: 0.4 ms left becomes 1 ms, where cutting it off would give 0 and a
    // time-out too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // Also true when poll reports an error or a hang-up; the caller's next socket call then brings
    // out the reason.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

MailNotifier::MailNotifier(std::string endpoint_url, AddressSource address, std::ostream& log,
                           std::chrono::milliseconds timeout)
    : endpoint_url_(std::move(endpoint_url)),
      address_(std::move(address)),
      log_(log),
      timeout_(timeout) {
  // Started in the body, when all members are initialised, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

MailNotifier::~MailNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the thread cannot miss it between testing its condition and going to
    // sleep. The lock is released before the join, since Run needs it to finish; the join waits
    // for a notice still being sent.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MailNotifier::JobQueued() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A flag, not a count: three jobs queued while a notice is being sent lead to one more notice.
    // That is enough, as the line sent names no job.
    due_ = true;
  }
  wake_.notify_all();
}

int MailNotifier::delivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

// Repeats of the last outcome are dropped, so a mail service that stays down gives one line and
// not one per job. Takes the mutex itself, so it must not be called with the mutex held.
void MailNotifier::Log(const std::string& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcome == last_outcome_) return;
  last_outcome_ = outcome;
  log_ << "tarvo_report_service: " << outcome << std::endl;
}

void MailNotifier::Run() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return due_ || stopping_; });
      // Leaves only when nothing is due, so a job announced just before the stop is still
      // notified.
      if (!due_) return;
      // Cleared before the sending, so that a job queued meanwhile sets it again and gets its own
      // round.
      due_ = false;
    }
    std::optional<MailSocketAddress> address;
    std::string failure;
    // The address is asked for again for each notice. An exception that left the thread's function
    // would end the process, so it becomes a failure text here.
    try {
      address = address_();
    } catch (const std::exception& e) {
      failure = std::string("the mail service's socket address cannot be read: ") + e.what();
    }
    if (!address && failure.empty()) {
      Log("no mail service is notified of queued jobs (MAIL_SOCKET_SERVER is not set); mail "
          "services find them at their next pass");
      continue;
    }
    const std::string where = address ? address->host + ":" + address->port : "";
    if (address) failure = SendOnce(*address);
    if (failure.empty()) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++delivered_;
      // Read before the clearing, so the line about the recovery appears once after a logged
      // outcome and not after every success. It goes straight to the stream because Log would lock
      // the mutex a second time.
      const bool was_failing = !last_outcome_.empty();
      last_outcome_.clear();
      if (was_failing)
        log_ << "tarvo_report_service: the mail service at " << where
             << " is notified of queued jobs again" << std::endl;
    } else {
      Log("the mail service" + (where.empty() ? "" : " at " + where) +
          " is not notified of a queued job: " + failure + " (it finds the job at its next pass)");
    }
  }
}

std::string MailNotifier::SendOnce(const MailSocketAddress& address) {
  // One deadline covers connecting, sending and reading together; time spent on resolving the name
  // counts against it.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (rc != 0) return std::string("the address cannot be resolved: ") + ::gai_strerror(rc);
  std::string why = "no address";
  int connected = -1;
  // The addresses are tried in turn until one connects; why keeps the reason of the last one that
  // failed.
  for (addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the waiting is done in
    // WaitFor, under the deadline.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = ::strerror(errno);
      ::close(fd);
      continue;
    }
    int error = 0;
    socklen_t len = sizeof error;
    // The socket becomes writable when the connect has failed as well, so SO_ERROR is asked for
    // the real result.
    if (!WaitFor(fd, POLLOUT, deadline)) {
      why = "no connection within the time-out";
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      why = ::strerror(error != 0 ? error : errno);
    } else {
      connected = fd;
      continue;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (connected < 0) return why;
  Socket socket(connected);
  const std::string line = "QUEUED " + endpoint_url_ + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    if (!WaitFor(socket.get(), POLLOUT, deadline)) return "no answer within the time-out";
    // send may take only part of the line: after 25 of 40 bytes the next round sends the other 15.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error code instead of a SIGPIPE.
    const ssize_t n = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return ::strerror(errno);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  // Stops at the first newline, at the peer's close or once 512 bytes are there, so a peer that
  // never ends its line cannot fill the memory. The last read may take the text to 767 bytes.
  while (answer.find('\n') == std::string::npos && answer.size() < 512) {
    if (!WaitFor(socket.get(), POLLIN, deadline)) return "no answer within the time-out";
    char buf[256];
    const ssize_t n = ::recv(socket.get(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return ::strerror(errno);
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
  }
  // Without a newline find gives npos and the whole text is kept. "OK\r\n" comes down to "OK".
  answer = answer.substr(0, answer.find('\n'));
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  // The answer may end up in the log, so bytes outside printable ASCII are replaced; a newline or
  // escape sequence from the peer cannot shape the log's lines.
  for (char& c : answer) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  // An empty text means success to Run, which then counts the notice as delivered.
  if (answer == "OK") return "";
  if (answer == "ERR unknown endpoint")
    return "it does not know the endpoint " + endpoint_url_ +
           " (give the URL of its endpoint list with --public-url)";
  return "it answered '" + answer + "'";
}

}  // namespace tarvo::service
