// The report service's HTTP/1.1 server: one event loop (Boost.Asio, HTTP
// parsing by Boost.Beast), run by worker_threads + 1 threads, holds every
// connection, however slow or idle. A complete request's handler runs on the
// loop thread that read it, without a hand-off; at most worker_threads
// handlers run at once (the others wait in line), so one loop thread is
// always free and a slow query never keeps the loop from reading, accepting
// and timing out.
//
// Limits (HttpLimits, defaults below):
//  - a request body (Content-Length or chunked) above max_body_bytes is
//    answered 413 and the connection closed, before more than that is held;
//  - the request header must be complete within header_time of its first
//    byte (of the connection, for the first request); the body and the answer
//    must move at min_bytes_per_second or more, after a grace of header_time;
//  - a kept-alive connection may wait idle_time for its next request and
//    serves up to max_requests_per_connection requests.
// Threads: Run() runs the event loop on threads of its own and returns once
// it has ended; Stop() may be called from any thread, at any time; the
// destructor waits for running handlers.
#pragma once

#include "base/status.h"
#include "service/http_router.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tarvo::service {

struct HttpLimits {
  std::size_t max_body_bytes = std::size_t{16} << 20;
  std::chrono::milliseconds header_time{10000};
  std::chrono::milliseconds idle_time{60000};
  std::size_t min_bytes_per_second = 16 << 10;
  int max_requests_per_connection = 10000;
};

class HttpServer {
 public:
  HttpServer(HttpRouter router, int worker_threads, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on address:port (0 picks a free port); no port sharing with
  // another process. Returns the bound port, or a failure saying why (e.g.
  // "Address already in use").
  base::Result<int> Bind(const std::string& address, int port);
  // Serves until Stop(). Returns at once when Stop() came first.
  void Run();
  // Ends Run(): stops accepting, closes the connections that are not handling
  // a request, and returns once the answers being prepared are written (at
  // most about a second later). Thread-safe.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::service
