#include "service/http_server.h"

#include "service/http_connection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// When the process is out of file descriptors, accepting pauses this long.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A stopping server lets answers being prepared go out for at most this long.
constexpr std::chrono::milliseconds kDrainTime{1000};

// The request that the event-loop handler just run on this thread completed.
thread_local std::shared_ptr<HttpExchange> t_handed_off;

void HandOff(std::shared_ptr<HttpExchange> exchange) { t_handed_off = std::move(exchange); }
}  // namespace

// The event loop is led by one thread at a time (leader/followers): the
// leader runs the loop's handlers until one of them completes a request; it
// then wakes a follower to lead, handles the request itself (no hand-off to
// another thread, and none back: the answer and the next read start from
// there) and becomes a follower again. Handler turns are one fewer than the
// threads, so there is always a thread to lead.
struct HttpServer::Impl {
  Impl(HttpRouter r, int threads, HttpLimits l)
      : router(std::move(r)), limits(l), turns(std::max(threads, 1)),
        loop_threads(std::max(threads, 1) + 1) {}

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        ServeConnection(std::move(socket), context);
        return Accept();
      }
      // Out of descriptors or a connection that went before it was taken:
      // wait a moment instead of spinning on the same failure.
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
    });
  }

  // A loop thread that waits to lead.
  struct Follower {
    std::condition_variable cv;
    bool promoted = false;
  };

  void LoopThread() {
    Follower me;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (led) {
          idle.push_back(&me);
          me.cv.wait(lock, [&] { return ended || me.promoted; });
          me.promoted = false;
        }
        if (ended) return;
        led = true;
      }
      while (!t_handed_off) {
        if (io.run_one() == 0) return;  // stopped
      }
      PassTheLead();
      for (std::shared_ptr<HttpExchange> exchange = std::move(t_handed_off); exchange;
           exchange = turns.Release()) {
        exchange->Handle();
      }
    }
  }

  // To the follower that waited least (its caches are the warmest); with none
  // waiting, to the next thread that comes back from a handler.
  void PassTheLead() {
    std::unique_lock lock(mutex);
    if (idle.empty()) {
      led = false;
      return;
    }
    Follower* next = idle.back();
    idle.pop_back();
    next->promoted = true;
    lock.unlock();
    next->cv.notify_one();
  }

  // Ends the event loop; Run returns even while handlers still block.
  void EndLoop() {
    io.stop();
    std::lock_guard lock(mutex);
    ended = true;
    // Each leaves once it has the lock, so none is told twice (EndLoop runs
    // again in the destructor).
    for (Follower* f : idle) f->cv.notify_one();
    idle.clear();
    ended_cv.notify_all();
  }

  // Declared before the event loop: what its pending handlers refer to is
  // destroyed after them.
  HttpRouter router;
  HttpLimits limits;
  HandlerTurns turns;
  HttpConnectionSet connections;
  HttpServerContext context{router, limits, turns, connections, &HandOff};
  int loop_threads;
  // One thread at a time runs it.
  asio::io_context io{1};
  // Keeps run_one waiting while every connection is with a handler.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  asio::steady_timer drain_deadline{io};
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<Follower*> idle;  // the most recent last
  std::condition_variable ended_cv;
  bool led = false;  // a thread leads, or has been promoted to
  bool ended = false;
};

HttpServer::HttpServer(HttpRouter router, int worker_threads, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(router), worker_threads, limits)) {}

HttpServer::~HttpServer() {
  impl_->EndLoop();
  for (std::thread& t : impl_->threads) t.join();
  impl_->turns.Clear();
}

base::Result<int> HttpServer::Bind(const std::string& address, int port) {
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) {
    return base::Status::InvalidArgument("'" + address + "' is not an IP address");
  }
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = impl_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec)) return base::Status::Io(ec.message());
  // SO_REUSEADDR only (a restart may bind while old connections linger in
  // TIME_WAIT); a port another socket listens on is still refused.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec) ||
      acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    acceptor.close();
    return base::Status::Io(ec.message());
  }
  return static_cast<int>(acceptor.local_endpoint().port());
}

void HttpServer::Run() {
  Impl* impl = impl_.get();
  impl->Accept();  // before the loop runs, so that a Stop() that came first closes it
  for (int i = 0; i < impl->loop_threads; ++i)
    impl->threads.emplace_back([impl] { impl->LoopThread(); });
  std::unique_lock lock(impl->mutex);
  impl->ended_cv.wait(lock, [impl] { return impl->ended; });
}

void HttpServer::Stop() {
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
    impl->drain_deadline.expires_after(kDrainTime);
    impl->drain_deadline.async_wait([impl](boost::system::error_code) { impl->EndLoop(); });
    impl->connections.Drain([impl] { impl->EndLoop(); });
  });
}

}  // namespace tarvo::service
