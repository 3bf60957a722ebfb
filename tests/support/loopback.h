// Loopback sockets for tests: a free port, a port that refuses connections,
// and a client connection to a port on 127.0.0.1.
#pragma once

namespace tarvo::testing {

// A free TCP port on 127.0.0.1 (bound, then released, so a program under test
// can listen there). Throws std::runtime_error when none can be had.
int UnusedLoopbackPort();

// A port on 127.0.0.1 where nobody listens, held (bound, not listening) for
// the object's life: a connection there is refused, and no other socket gets
// the port meanwhile (a released free port may go to another test's server,
// whose client would then reach it). Throws std::runtime_error when none can
// be had.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort();
  ~RefusingLoopbackPort();
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connected TCP socket to 127.0.0.1:port, or -1. The caller closes it.
int ConnectLoopback(int port);

}  // namespace tarvo::testing
