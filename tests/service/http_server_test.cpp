// The service's HTTP layer in-process, with short limits: body limits for
// sized, chunked and endless bodies, the header and body time limits,
// keep-alive, 100-continue, handlers that block, and stopping with clients
// that hold their connections.
#include "service/http_server.h"
#include "tests/support/raw_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
// While set, timerfd_create fails as in a process out of descriptors.
std::atomic<bool> g_fail_timerfd{false};
}  // namespace

// The test program's own timerfd_create, which the server's calls reach.
extern "C" int timerfd_create(clockid_t clock_id, int flags) noexcept {
  if (g_fail_timerfd.load()) {
    errno = EMFILE;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_timerfd_create, clock_id, flags));
}

namespace tarvo::service_test {
namespace {

using testing::PostRequest;
using testing::RaiseDescriptorLimit;
using testing::RawConnection;

using namespace std::chrono_literals;
using service::HttpLimits;
using service::HttpRequest;
using service::HttpResponse;
using service::HttpRouter;
using service::HttpServer;

constexpr size_t kBodyLimit = 1 << 20;

HttpLimits ShortLimits() {
  HttpLimits limits;
  limits.max_body_bytes = kBodyLimit;
  limits.header_time = 500ms;
  limits.idle_time = 1000ms;
  return limits;
}

// A server on a free loopback port, running on its own thread: POST /echo
// answers the body, GET /wait blocks until Release().
class HttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpLimits limits = ShortLimits(), int workers = 2) {
    HttpRouter router;
    router.Add("POST", "/echo", [](HttpRequest& r) {
      return HttpResponse{200, "text/plain", r.body, {}};
    });
    router.Add("GET", "/wait", [this](HttpRequest&) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return HttpResponse{200, "text/plain", "released", {}};
    });
    server_ = std::make_unique<HttpServer>(std::move(router), workers, limits);
    const base::Result<int> bound = server_->Bind("127.0.0.1", 0);
    port_ = bound ? *bound : -1;
    ASSERT_GT(port_, 0) << bound.status().message();
    run_ = std::async(std::launch::async, [this] { server_->Run(); });
  }
  void TearDown() override {
    Release();
    if (server_) {
      server_->Stop();
      EXPECT_EQ(run_.wait_for(10s), std::future_status::ready);
      server_.reset();
    }
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  void AwaitWaiting(int n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; }));
  }

  std::unique_ptr<HttpServer> server_;
  std::future<void> run_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

std::string Chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

const std::string kChunkedHeader =
    "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST_F(HttpServerTest, BodiesAreBoundedWhetherSizedChunkedOrEndless) {
  Start();
  const std::string piece(64 << 10, 'x');
  struct Case {
    const char* name;
    std::string head;
    size_t pieces;   // 64 KiB chunks sent after the head (0: none)
    bool end;        // the last chunk is sent
    int status;
  } cases[] = {
      {"Content-Length above the limit, body not sent",
       "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kBodyLimit + 1) +
           "\r\n\r\n",
       0, false, 413},
      {"Content-Length of 10 GB", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10000000000\r\n\r\n",
       0, false, 413},
      {"chunked within the limit", kChunkedHeader, kBodyLimit / piece.size(), true, 200},
      {"chunked one chunk beyond the limit", kChunkedHeader, kBodyLimit / piece.size() + 1, true, 413},
      {"chunked without end", kChunkedHeader, 100000, false, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(c.head));
    // The body goes from another thread, so an answer that comes early is read
    // while the client still sends.
    std::thread sender([&] {
      for (size_t i = 0; i < c.pieces; ++i)
        if (!conn.Send(Chunk(piece))) return;
      if (c.end) conn.Send("0\r\n\r\n");
    });
    auto response = conn.Read();
    sender.join();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status) << response->body;
    if (c.status == 200) {
      EXPECT_EQ(response->body.size(), kBodyLimit);
    }
    if (c.status == 413) {
      EXPECT_EQ(response->headers["connection"], "close");
      EXPECT_NE(response->body.find("larger than the limit"), std::string::npos);
    }
  }
  // The server goes on serving.
  RawConnection after(port_);
  ASSERT_TRUE(after.Send(PostRequest("/echo", "still here")));
  auto response = after.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, "still here");
}

TEST_F(HttpServerTest, HeaderAndBodyMustArriveInTime) {
  Start();
  RawConnection silent(port_);
  RawConnection half_header(port_);
  ASSERT_TRUE(half_header.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"));
  RawConnection slow_body(port_);
  ASSERT_TRUE(slow_body.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nab"));
  // Header time 500 ms; the body gets that grace plus its length at 16 KiB/s
  // (about 6 s for 100,000 bytes), which two bytes do not keep up with.
  EXPECT_TRUE(silent.WaitClosed(5s));
  EXPECT_TRUE(half_header.WaitClosed(5s));
  EXPECT_TRUE(slow_body.WaitClosed(15s));

  // A header that trickles in byte by byte past the limit is cut as well.
  RawConnection trickle(port_);
  const std::string request = PostRequest("/echo", "x");
  bool closed = false;
  for (char c : request) {
    if (!trickle.Send(std::string(1, c)) || trickle.WaitClosed(100ms)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, KeepAliveServesAThousandRequestsOnOneConnection) {
  HttpLimits limits;  // the defaults
  Start(limits);
  RawConnection conn(port_);
  for (int i = 0; i < 1000; ++i) {
    const std::string body = "request " + std::to_string(i);
    ASSERT_TRUE(conn.Send(PostRequest("/echo", body))) << i;
    auto response = conn.Read();
    ASSERT_TRUE(response.has_value()) << i;
    ASSERT_EQ(response->body, body);
    ASSERT_EQ(response->headers.count("connection"), 0u) << i << ": " << response->headers["connection"];
  }
  // Pipelined requests are answered in order.
  ASSERT_TRUE(conn.Send(PostRequest("/echo", "a") + PostRequest("/echo", "b")));
  EXPECT_EQ(conn.Read()->body, "a");
  EXPECT_EQ(conn.Read()->body, "b");
}

TEST_F(HttpServerTest, IdleConnectionIsClosedAfterTheIdleTime) {
  Start();
  RawConnection conn(port_);
  ASSERT_TRUE(conn.Send(PostRequest("/echo", "one")));
  ASSERT_TRUE(conn.Read().has_value());
  std::this_thread::sleep_for(600ms);  // past the header time: idle waits longer
  ASSERT_TRUE(conn.Send(PostRequest("/echo", "two")));
  auto second = conn.Read();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body, "two");
  EXPECT_TRUE(conn.WaitClosed(5s));
}

TEST_F(HttpServerTest, ExpectContinueGetsAnInterimAnswer) {
  Start();
  RawConnection conn(port_);
  ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: "
                        "5\r\n\r\n"));
  auto interim = conn.Read();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.Send("hello"));
  auto final_answer = conn.Read();
  ASSERT_TRUE(final_answer.has_value());
  EXPECT_EQ(final_answer->body, "hello");
}

TEST_F(HttpServerTest, AsManyHandlersRunAtOnceAsThereAreWorkersAndTheRestWaitInLine) {
  Start(ShortLimits(), 2);
  const std::string wait = "GET /wait HTTP/1.1\r\nHost: h\r\n\r\n";
  // Sent together, so that the loop may complete both in one turn.
  RawConnection first(port_), second(port_);
  ASSERT_TRUE(first.Send(wait));
  ASSERT_TRUE(second.Send(wait));
  AwaitWaiting(2);
  RawConnection third(port_);
  ASSERT_TRUE(third.Send(wait));
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(waiting_, 2) << "a third handler ran with two workers";
  }
  Release();
  for (RawConnection* conn : {&first, &second, &third}) {
    auto response = conn->Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "released");
  }
}

TEST_F(HttpServerTest, BlockedHandlersDoNotStopTheOthersAndStopEndsEverything) {
  Start(ShortLimits(), 2);
  RawConnection blocked(port_);
  ASSERT_TRUE(blocked.Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n"));
  AwaitWaiting(1);
  RawConnection other(port_);
  ASSERT_TRUE(other.Send(PostRequest("/echo", "served")));
  auto response = other.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, "served");
  EXPECT_EQ(response->status, 200);

  RawConnection unknown(port_);
  ASSERT_TRUE(unknown.Send("GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\nGET /echo HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(unknown.Read()->status, 404);
  auto not_allowed = unknown.Read();
  EXPECT_EQ(not_allowed->status, 405);
  EXPECT_EQ(not_allowed->headers["allow"], "POST");

  // Stop with a handler still blocked and an idle client: Run returns after
  // the drain time, not when the handler is done.
  RawConnection idle(port_);
  server_->Stop();
  EXPECT_EQ(run_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(idle.WaitClosed(5s));
}

TEST_F(HttpServerTest, WithoutItsTimerTheServerStillServesBesideABlockedHandler) {
  g_fail_timerfd = true;
  Start(ShortLimits(), 2);
  g_fail_timerfd = false;
  RawConnection blocked(port_);
  ASSERT_TRUE(blocked.Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n"));
  AwaitWaiting(1);
  RawConnection other(port_);
  ASSERT_TRUE(other.Send(PostRequest("/echo", "served")));
  auto response = other.Read(5s);
  ASSERT_TRUE(response.has_value()) << "nothing led the loop while the handler blocked";
  EXPECT_EQ(response->body, "served");
  Release();
  auto released = blocked.Read();
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->body, "released");
}

}  // namespace
}  // namespace tarvo::service_test
