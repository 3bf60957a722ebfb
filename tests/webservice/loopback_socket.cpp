/*
 * Provides two loopback peers that make a connection fail in different ways. Both bind to a port
 * picked by the system and publish it through url(); one never listens, the other runs a thread
 * that resets each accepted connection.
 */
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::webservice::testing {
namespace {

int BindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname() then reads back which it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to loopback failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string Url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/svc"; }

}  // namespace

RefusingPort::RefusingPort() { fd_ = BindLoopback(port_); }
RefusingPort::~RefusingPort() { ::close(fd_); }
std::string RefusingPort::url() const { return Url(port_); }

DroppingServer::DroppingServer() {
  fd_ = BindLoopback(port_);
  // Listening starts before the thread, so a client may connect as soon as the constructor
  // returns.
  if (::listen(fd_, 8) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_ when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      // Waits at most two seconds for the request's first bytes, so a silent client cannot block
      // shutdown for long.
      if (::poll(&q, 1, 2000) > 0) (void)::read(c, buf, sizeof buf);
      // A linger time of zero makes close() abort the connection instead of ending it normally.
      linger l{1, 0};  // close with a reset
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c);
    }
  });
}

DroppingServer::~DroppingServer() {
  // The thread must have ended before its socket is closed.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string DroppingServer::url() const { return Url(port_); }

}  // namespace tarvo::webservice::testing
