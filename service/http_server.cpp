#include "service/http_server.h"

#include "service/http_connection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tarvo::service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// When the process is out of file descriptors, accepting pauses this long.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A stopping server lets answers being prepared go out for at most this long.
constexpr std::chrono::milliseconds kDrainTime{1000};
}  // namespace

struct HttpServer::Impl {
  Impl(HttpRouter r, int threads, HttpLimits l)
      : router(std::move(r)), limits(l), workers(static_cast<std::size_t>(std::max(threads, 1))) {}

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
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

  HttpRouter router;
  HttpLimits limits;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  asio::steady_timer drain_deadline{io};
  // Destroyed (stopped and joined) before the event loop it posts answers to.
  asio::thread_pool workers;
  HttpConnectionSet connections;
  HttpServerContext context{router, limits, workers, connections};
};

HttpServer::HttpServer(HttpRouter router, int worker_threads, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(router), worker_threads, limits)) {}

HttpServer::~HttpServer() {
  impl_->io.stop();
  impl_->workers.stop();
  impl_->workers.join();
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
  impl_->Accept();
  impl_->io.run();
}

void HttpServer::Stop() {
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
    impl->drain_deadline.expires_after(kDrainTime);
    impl->drain_deadline.async_wait([impl](boost::system::error_code) { impl->io.stop(); });
    impl->connections.Drain([impl] { impl->io.stop(); });
  });
}

}  // namespace tarvo::service
