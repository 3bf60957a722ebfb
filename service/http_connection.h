// One accepted HTTP connection of HttpServer (service/http_server.h): reads
// requests within the limits on the event loop, hands each complete request
// over to be handled (HttpExchange) and writes the answer back, one request at
// a time. Internal to the HTTP layer.
#pragma once

#include "service/http_router.h"
#include "service/http_server.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace tarvo::service {

// The open connections of one server, so that a stopping server can end them.
// Every member may be called from any thread.
class HttpConnectionSet {
 public:
  class Member {
   public:
    // Ends the connection soon (on the event loop) unless a request of it is
    // being handled or waits for a turn; such a connection ends once its
    // answer is written.
    virtual void EndUnlessBusy() = 0;
    // Ends the connection soon (on the event loop) when what it waits for
    // (the next request, a header, a body, an answer to go out) has taken
    // longer than its time limit by now.
    virtual void EndIfLate(std::chrono::steady_clock::time_point now) = 0;

   protected:
    ~Member() = default;
  };

  void Add(Member* member);
  void Remove(Member* member);

  // Ends every connection that is not handling a request and refuses new
  // requests; on_drained runs (on some thread, once) when no request is left.
  void Drain(std::function<void()> on_drained);
  // Ends the connections whose time limit has passed (EndIfLate). The
  // server calls it on the event loop a few times per shortest limit.
  void EndLate();
  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // A connection has a request in hand (read and not yet answered). False
  // when the set is draining: the request is not to be handled.
  bool BeginBusy();
  // Its answer is written, or it closed instead.
  void EndBusy();

 private:
  void Drained();

  std::mutex mutex_;
  std::unordered_set<Member*> members_;
  std::atomic<bool> draining_ = false;
  std::atomic<int> busy_ = 0;
  std::atomic<bool> drained_ = false;
  std::function<void()> on_drained_;  // set before draining_
};

// A connection's complete request, ready for its handler.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // Runs the handler and writes the answer (what the socket does not take at
  // once goes on through the event loop). Called by a thread that holds a
  // handler turn, outside the event loop's handlers.
  virtual void Handle() = 0;
};

// At most `turns` handlers run at once; a request beyond them waits in line
// and gets the turn of the next handler to finish.
class HandlerTurns {
 public:
  explicit HandlerTurns(int turns) : free_(turns) {}

  // True: the caller holds a turn for exchange. False: exchange waits in line.
  bool TakeOrWait(std::shared_ptr<HttpExchange> exchange);
  // Gives a turn back. Returns the exchange that takes it over (its Handle
  // is the caller's to run), or null when none waits.
  std::shared_ptr<HttpExchange> Release();
  // Drops the exchanges in line (a server being destroyed).
  void Clear();

 private:
  std::mutex mutex_;
  int free_;
  std::deque<std::shared_ptr<HttpExchange>> waiting_;
};

// What every connection of one server shares; outlives the connections.
struct HttpServerContext {
  const HttpRouter& router;
  const HttpLimits& limits;
  HandlerTurns& turns;
  HttpConnectionSet& connections;
  // Called by the event-loop handler that completed a request, once the
  // exchange holds a turn: the loop thread leaves the loop to another thread
  // and handles it (HttpServer).
  void (*hand_off)(std::shared_ptr<HttpExchange> exchange);
};

// Starts serving socket; the
// connection keeps itself alive through its pending operations and ends when
// the peer goes, a limit is broken or the event loop is destroyed.
void ServeConnection(boost::asio::ip::tcp::socket socket, const HttpServerContext& context);

}  // namespace tarvo::service
