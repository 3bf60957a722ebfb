#include "service/http_server.h"

#include "service/http_connection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tarvo::service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// When the process is out of file descriptors, accepting pauses this long.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A stopping server lets answers being prepared go out for at most this long.
constexpr std::chrono::milliseconds kDrainTime{1000};
// Connections past their time limits are looked for this often, within these
// bounds (a twentieth of the shortest limit).
constexpr std::chrono::milliseconds kMinSweepPeriod{10};
constexpr std::chrono::milliseconds kMaxSweepPeriod{250};
// A thread that leaves the loop to handle the request it read leaves the lead
// vacant for one to two of these before a waiting thread takes it over. Most
// answers are ready sooner; their thread then leads again without any thread
// having been woken, so a lone client is served by one thread, as by a
// blocking server. (The timer is set again only once a period has passed.)
constexpr std::chrono::milliseconds kVacancyPeriod{1};
// After the request that ends a turn at the loop, up to this many further
// handlers that are ready already are run before the thread leaves to handle
// it, so that requests that arrived together are handled together.
constexpr int kMaxPolledHandlers = 32;

// The requests that the event-loop handlers just run on this thread completed.
thread_local std::vector<std::shared_ptr<HttpExchange>> t_completed;

void HandOff(std::shared_ptr<HttpExchange> exchange) { t_completed.push_back(std::move(exchange)); }

// A descriptor closed with its owner.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

void Drain(int fd) {
  std::uint64_t count;
  while (::read(fd, &count, sizeof count) == sizeof count) {
  }
}
}  // namespace

// The event loop is led by one thread at a time (leader/followers): the
// leader runs the loop's handlers until one of them completes a request, runs
// what else is ready at once, and leaves the loop to handle the request
// itself (no hand-off to another thread, and none back: the answer and the
// next read start from there). Handler turns are one fewer than the threads,
// so there is always a thread to lead.
//
// Who leads while the leader handles:
//  - several requests completed together: the others go to waiting threads
//    and one more waiting thread is woken to lead, at once;
//  - one request while other threads are handling requests too: clients are
//    being served side by side, so the next request may come any moment;
//    a waiting thread is woken to lead, at once, as for several;
//  - one request and no other handler running: the lead stays vacant. One
//    waiting thread, the deputy, sleeps on a timer that rings one to two
//    kVacancyPeriod after the leaving thread left; it takes the lead when
//    the timer rings first. A thread that comes back from its handler takes
//    a vacant lead itself.
// The other waiting threads sleep on condition variables of their own.
struct HttpServer::Impl {
  Impl(HttpRouter r, int threads, HttpLimits l)
      : router(std::move(r)), limits(l), turns(std::max(threads, 1)),
        loop_threads(std::max(threads, 1) + 1),
        sweep_period(std::clamp<std::chrono::steady_clock::duration>(
            std::min(limits.header_time, limits.idle_time) / 20, kMinSweepPeriod,
            kMaxSweepPeriod)) {}

  // Ends the connections past their time limits, a few times per shortest
  // limit: a deadline is then a time kept with the connection, so setting
  // one costs no timer of the event loop.
  void Sweep() {
    sweep.expires_after(sweep_period);
    sweep.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      connections.EndLate();
      Sweep();
    });
  }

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

  // A loop thread that waits on its condition variable: to lead, or to
  // handle a request that completed beside another.
  struct Follower {
    std::condition_variable cv;
    bool promoted = false;
    std::shared_ptr<HttpExchange> work;
  };

  void LoopThread() {
    Follower me;
    for (;;) {
      std::shared_ptr<HttpExchange> work;
      if (!AwaitTurn(me, work)) return;
      if (!work) {
        work = Lead();
        if (!work) return;  // stopped
      }
      handling.fetch_add(1, std::memory_order_relaxed);
      for (std::shared_ptr<HttpExchange> exchange = std::move(work); exchange;
           exchange = turns.Release()) {
        exchange->Handle();
      }
      handling.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // Waits until this thread leads (work stays null) or has a request to
  // handle. False once the loop has ended.
  bool AwaitTurn(Follower& me, std::shared_ptr<HttpExchange>& work) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (ended) return false;
      if (!ready.empty()) {
        work = std::move(ready.front());
        ready.pop_front();
        WatchVacancy();
        return true;
      }
      if (!led) {
        led = true;
        return true;
      }
      if (!deputy && DeputyCanWake()) {
        deputy = true;
        lock.unlock();
        WaitAsDeputy();
        lock.lock();
        deputy = false;
        continue;
      }
      idle.push_back(&me);
      me.cv.wait(lock, [&] { return ended || me.promoted || me.work; });
      if (me.work) {
        work = std::move(me.work);
        return true;
      }
      if (me.promoted) {
        me.promoted = false;
        return true;
      }
    }
  }

  // Runs the loop until a request completes; returns it with the lead given
  // up as above, or null when the loop was stopped.
  std::shared_ptr<HttpExchange> Lead() {
    while (t_completed.empty()) {
      if (io.run_one() == 0) return nullptr;
    }
    for (int i = 0; i < kMaxPolledHandlers && io.poll_one() > 0; ++i) {
    }
    std::shared_ptr<HttpExchange> mine = std::move(t_completed.front());
    std::unique_lock lock(mutex);
    led = false;
    const bool side_by_side =
        t_completed.size() > 1 || handling.load(std::memory_order_relaxed) > 0;
    for (std::size_t i = 1; i < t_completed.size(); ++i) {
      if (!idle.empty()) {
        Follower* f = idle.back();
        idle.pop_back();
        f->work = std::move(t_completed[i]);
        f->cv.notify_one();
      } else {
        ready.push_back(std::move(t_completed[i]));
        if (deputy) WakeDeputy();
      }
    }
    t_completed.clear();
    if (side_by_side) {
      if (!PromoteIdle() && deputy && ready.empty()) WakeDeputy();
    } else if (deputy) {
      const auto now = std::chrono::steady_clock::now();
      if (now - vacancy_timer_set >= kVacancyPeriod) {
        constexpr long kRing = std::chrono::nanoseconds(2 * kVacancyPeriod).count();
        const itimerspec in{{0, 0}, {kRing / 1'000'000'000, kRing % 1'000'000'000}};
        timerfd_settime(vacancy_timer.fd, 0, &in, nullptr);
        vacancy_timer_set = now;
      }
    } else {
      PromoteIdle();
    }
    return mine;
  }

  // Under mutex: a follower on its condition variable leads from now on.
  bool PromoteIdle() {
    if (led || idle.empty()) return false;
    Follower* next = idle.back();  // the one that waited least: its caches are the warmest
    idle.pop_back();
    next->promoted = true;
    led = true;
    next->cv.notify_one();
    return true;
  }

  // Under mutex: a vacant lead that no deputy watches goes to a follower.
  void WatchVacancy() {
    if (!deputy) PromoteIdle();
  }

  // Without its timer or its wake-up descriptor a deputy could sleep through
  // a vacancy: then no thread becomes one, and the lead always goes to a
  // waiting thread at once.
  bool DeputyCanWake() const { return vacancy_timer.fd >= 0 && wake.fd >= 0; }

  void WakeDeputy() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.fd, &one, sizeof one);
  }

  // Sleeps until the vacancy timer rings or WakeDeputy.
  void WaitAsDeputy() {
    pollfd fds[2] = {{vacancy_timer.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    Drain(vacancy_timer.fd);
    Drain(wake.fd);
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
    WakeDeputy();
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
  std::chrono::steady_clock::duration sweep_period;
  asio::steady_timer sweep{io};
  std::vector<std::thread> threads;
  Descriptor vacancy_timer{timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)};
  std::chrono::steady_clock::time_point vacancy_timer_set;  // under mutex
  Descriptor wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::mutex mutex;
  std::vector<Follower*> idle;  // the most recent last
  std::deque<std::shared_ptr<HttpExchange>> ready;  // completed beside another, for the next free thread
  std::condition_variable ended_cv;
  std::atomic<int> handling{0};  // threads that run handlers now (the leader not among them)
  bool led = false;     // a thread leads, or has been promoted to
  bool deputy = false;  // a thread sleeps on the vacancy timer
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
  impl->Sweep();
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
