// The mail service's notification socket: a TCP listener on its own thread
// that reads notification lines (wake_protocol.h) and hands each endpoint to
// the wake-up hub.
//
// Bounds, so that no peer can tie it up: lines of at most
// kMaxNotificationLine bytes; at most max_connections connections at once
// (when full, the connection open longest is closed for the new one); a
// connection that has not sent a complete line for idle_timeout is closed;
// at most lines_per_second lines are read in all (beyond that the server
// stops reading until the rate allows, so a flooding peer is slowed down by
// TCP, not answered faster). Answers a peer does not read are not kept beyond
// a few KiB.
#pragma once

#include "base/status.h"
#include "wake_up.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tarvo::mailer {

class WakeServer {
 public:
  struct Limits {
    int max_connections = 64;
    std::chrono::milliseconds idle_timeout{5000};
    int lines_per_second = 5000;
  };

  // Listens on host:port (port "0" picks a free one) and starts serving. A
  // not-found failure when the address cannot be resolved, I/O when it
  // cannot be bound.
  static base::Result<std::unique_ptr<WakeServer>> Start(const std::string& host,
                                                         const std::string& port, WakeUp& hub,
                                                         Limits limits);
  static base::Result<std::unique_ptr<WakeServer>> Start(const std::string& host,
                                                         const std::string& port, WakeUp& hub) {
    return Start(host, port, hub, Limits{});
  }
  // Stops the thread and closes every connection.
  ~WakeServer();
  WakeServer(const WakeServer&) = delete;
  WakeServer& operator=(const WakeServer&) = delete;

  // The bound port.
  int port() const { return port_; }

 private:
  struct Connection;
  WakeServer(int listener, int port, WakeUp& hub, Limits limits);
  void Serve();

  int listener_;
  int port_;
  int stop_fd_;
  WakeUp& hub_;
  Limits limits_;
  std::thread thread_;
};

}  // namespace tarvo::mailer
