// poll() loop over the listener, the stop eventfd and the connections.
#include "wake_server.h"

#include "wake_protocol.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarvo::mailer {

using Clock = std::chrono::steady_clock;

// `in` holds received bytes not yet served as lines, `out` answers the kernel has not yet taken.
// Used by the thread in Serve alone, so without a lock.
struct WakeServer::Connection {
  int fd;
  Clock::time_point last_line;  // opened, or the last complete line
  std::string in;
  std::string out;
  bool closing = false;  // close once `out` is written
};

namespace {

constexpr std::size_t kMaxPendingAnswer = 4096;

std::string SocketError(const std::string& what) { return what + ": " + ::strerror(errno); }

}  // namespace

// Tries the resolved addresses in order and keeps the first that both binds and listens. When none
// does, the message gives the reason of the last attempt.
base::Result<std::unique_ptr<WakeServer>> WakeServer::Start(const std::string& host,
                                                            const std::string& port, WakeUp& hub,
                                                            Limits limits) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    return base::Status::NotFound("cannot listen on " + host + ":" + port + ": " +
                                  ::gai_strerror(rc));
  }
  std::string why = "no address";
  int listener = -1;
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      why = SocketError("socket");
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
      // Taken before close, which may change errno.
      why = ::strerror(errno);
      ::close(fd);
      continue;
    }
    listener = fd;
  }
  ::freeaddrinfo(found);
  if (listener < 0) return base::Status::Io("cannot listen on " + host + ":" + port + ": " + why);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  const int bound_port = bound.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return std::unique_ptr<WakeServer>(new WakeServer(listener, bound_port, hub, limits));
}

// The thread starts in the body, after the initializer list has set the descriptors, hub and
// limits that Serve reads.
WakeServer::WakeServer(int listener, int port, WakeUp& hub, Limits limits)
    : listener_(listener),
      port_(port),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      hub_(hub),
      limits_(limits) {
  thread_ = std::thread([this] { Serve(); });
}

WakeServer::~WakeServer() {
  // The write makes poll in Serve return. The descriptors are closed after the join, since until
  // then the thread may still use them.
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(listener_);
}

void WakeServer::Serve() {
  std::list<Connection> connections;  // oldest first
  // Token bucket of lines: up to one second's worth may come at once.
  double tokens = limits_.lines_per_second;
  Clock::time_point refilled = Clock::now();

  // Only marks the connection: callers still hold a reference to it while they walk the list. With
  // `out` emptied, the sweep at the top of the next pass closes and erases it.
  auto drop = [](Connection& c) {
    c.closing = true;
    c.out.clear();
  };
  auto flush = [&](Connection& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        // The socket buffer is full or a signal came: the rest stays in `out`, and the next pass
        // asks poll for POLLOUT.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        drop(c);
        return;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
  };
  auto answer = [&](Connection& c, const std::string& text, bool close_after) {
    if (c.out.size() + text.size() > kMaxPendingAnswer) flush(c);
    if (c.out.size() + text.size() > kMaxPendingAnswer) {
      drop(c);  // the peer does not read its answers
      return;
    }
    c.out += text;
    c.closing = c.closing || close_after;
  };
  // Answers the complete lines the connection has sent, as far as the rate
  // allows.
  auto serve_lines = [&](Connection& c) {
    std::size_t start = 0;
    while (!c.closing && tokens >= 1) {
      const auto end = c.in.find('\n', start);
      const std::size_t length = (end == std::string::npos ? c.in.size() : end + 1) - start;
      // A line of 2048 bytes with its LF passes. 2048 bytes without an LF are refused at once,
      // since the LF would be byte 2049.
      if (length > kMaxNotificationLine ||
          (end == std::string::npos && length == kMaxNotificationLine)) {
        answer(c, "ERR the line is longer than " + std::to_string(kMaxNotificationLine) +
                      " bytes\n",
               true);
        break;
      }
      if (end == std::string::npos) break;
      // Each complete line costs a token, valid or not, and renews last_line; bytes without an LF
      // do neither.
      tokens -= 1;
      c.last_line = Clock::now();
      const auto url = ParseNotification(std::string_view(c.in).substr(start, end - start));
      start = end + 1;
      if (!url) {
        answer(c, "ERR " + url.status().message() + "\n", true);
        break;
      }
      const std::string key = EndpointKey(*url);
      if (!hub_.IsKnown(key)) {
        answer(c, "ERR unknown endpoint\n", false);
        continue;
      }
      hub_.Notify(key);
      answer(c, "OK\n", false);
    }
    c.in.erase(0, start);
    flush(c);
  };
  auto has_line = [](const Connection& c) {
    return !c.closing && c.in.find('\n') != std::string::npos;
  };
  // Only so much unanswered input is read from one connection.
  auto wants_input = [](const Connection& c) {
    // Tested before a read, so one read of up to 4096 bytes can still carry `in` past this mark.
    // Above it the socket is left unread and TCP slows the peer.
    return !c.closing && c.in.size() < 2 * kMaxNotificationLine;
  };
  auto read_input = [&](Connection& c) {
    char chunk[4096];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n == 0) {
      drop(c);
    } else if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop(c);
    } else {
      c.in.append(chunk, static_cast<std::size_t>(n));
    }
  };

  std::vector<pollfd> fds;
  while (true) {
    const auto now = Clock::now();
    // At 5000 lines per second a pass 10 ms after the last adds 50 tokens; the cap keeps a long
    // quiet time from saving up more than one second's worth.
    tokens = std::min<double>(
        limits_.lines_per_second,
        tokens + std::chrono::duration<double>(now - refilled).count() * limits_.lines_per_second);
    refilled = now;
    bool waiting_lines = false;
    for (auto it = connections.begin(); it != connections.end();) {
      // Lines held back earlier already sit in c.in, so poll would not report them; they are
      // served here once tokens have come in.
      if (tokens >= 1 && has_line(*it)) serve_lines(*it);
      waiting_lines = waiting_lines || has_line(*it);
      // Closed, finished or idle connections go.
      const bool idle = now - it->last_line > limits_.idle_timeout;
      // `now` was taken before serve_lines, so a line served just above makes the difference
      // negative, which is not idle.
      if ((it->closing && it->out.empty()) || idle) {
        ::close(it->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    fds.clear();
    // Slot 0 is the stop event, 1 the listener, and from 2 on the connections in list order. The
    // loop after poll relies on this, so new connections are accepted only after it.
    fds.push_back({stop_fd_, POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    for (const Connection& c : connections) {
      short events = 0;
      if (wants_input(c)) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    // Lines held back by the rate are served when the next token is due.
    const int timeout = waiting_lines
                            ? std::max(1, 1000 / std::max(1, limits_.lines_per_second))
                            : static_cast<int>(limits_.idle_timeout.count());
    // Held lines at 5000 per second give 1000 / 5000 = 0, raised to a 1 ms timeout. Otherwise poll
    // waits at most one idle_timeout, so a silent connection is found even when nothing else
    // happens.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;

    std::size_t i = 2;
    for (Connection& c : connections) {
      const short revents = fds[i++].revents;
      if (revents & (POLLERR | POLLNVAL)) {
        drop(c);
        continue;
      }
      if (revents & (POLLIN | POLLHUP)) {
        read_input(c);
        serve_lines(c);
      } else if (revents & POLLOUT) {
        flush(c);
      }
    }
    if (fds[1].revents & POLLIN) {
      while (true) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          // Out of descriptors: make room, or the listener would stay ready for good.
          if ((errno == EMFILE || errno == ENFILE) && !connections.empty()) {
            ::close(connections.front().fd);
            connections.pop_front();
          }
          // Also the normal end, when no connection is waiting. After making room, the waiting one
          // keeps the listener ready and is accepted on the next pass.
          break;
        }
        if (static_cast<int>(connections.size()) >= limits_.max_connections) {
          ::close(connections.front().fd);
          connections.pop_front();
        }
        connections.push_back(Connection{fd, Clock::now(), {}, {}, false});
      }
    }
  }
}

}  // namespace tarvo::mailer
