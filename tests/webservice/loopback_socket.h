// Raw loopback sockets for transport failures: a port that refuses
// connections, and a peer that drops each connection without answering.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tarvo::webservice::testing {

// A bound but not listening socket: connecting to its port is refused. The
// port stays reserved for the object's lifetime, so nobody else takes it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Accepts each connection, reads what arrives first and resets it.
class DroppingServer {
 public:
  DroppingServer();
  ~DroppingServer();
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvo::webservice::testing
