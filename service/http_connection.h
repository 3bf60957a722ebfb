// One accepted HTTP connection of HttpServer (service/http_server.h): reads
// requests within the limits, hands each complete request to the worker pool
// and writes the answer back, one request at a time: the worker sends what
// the socket takes at once, the event loop the rest.
// Internal to the HTTP layer.
#pragma once

#include "service/http_router.h"
#include "service/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace tarvo::service {

// The open connections of one server, so that a stopping server can end them.
// Add, Remove and draining() may be called from any thread; the rest on the
// event loop.
class HttpConnectionSet {
 public:
  class Member {
   public:
    // Ends the connection now unless a request of it is being handled; such
    // a connection ends once its answer is written.
    virtual bool EndUnlessBusy() = 0;

   protected:
    ~Member() = default;
  };

  void Add(Member* member);
  void Remove(Member* member);

  // Ends every connection that is not handling a request and refuses new
  // requests; on_drained runs (on the event loop) once no request is left.
  void Drain(std::function<void()> on_drained);
  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // A busy connection has written its answer while draining.
  void BusyEnded();

 private:
  std::mutex mutex_;
  std::unordered_set<Member*> members_;
  std::atomic<bool> draining_ = false;  // read by workers too
  std::size_t busy_ = 0;
  std::function<void()> on_drained_;
};

// What every connection of one server shares; outlives the connections'
// handlers on the worker pool.
struct HttpServerContext {
  const HttpRouter& router;
  const HttpLimits& limits;
  boost::asio::thread_pool& workers;
  HttpConnectionSet& connections;
};

// Starts serving socket; the connection keeps itself alive through its
// pending operations and ends when the peer goes, a limit is broken or the
// event loop is destroyed.
void ServeConnection(boost::asio::ip::tcp::socket socket, const HttpServerContext& context);

}  // namespace tarvo::service
