// Loopback sockets for tests: a port nobody listens on, and a client
// connection to a port on 127.0.0.1.
#pragma once

namespace tarvo::testing {

// A free TCP port on 127.0.0.1 (bound, then released, so a program under test
// can listen there). Throws std::runtime_error when none can be had.
int UnusedLoopbackPort();

// A connected TCP socket to 127.0.0.1:port, or -1. The caller closes it.
int ConnectLoopback(int port);

}  // namespace tarvo::testing
