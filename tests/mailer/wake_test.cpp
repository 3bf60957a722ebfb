// The wake-up of the mail service: the notification line protocol, the hub
// that coalesces notifications, and the notification socket over real
// loopback connections (bounds on line length, connections and input that is
// not a notification).
#include "tests/support/loopback.h"
#include "tests/support/status_checks.h"
#include "wake_protocol.h"
#include "wake_server.h"
#include "wake_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarvo::mailer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Exercises the wake-up in layers: first the notification text and endpoint keys as plain
// functions, then the hub with its waiters, then a server that feeds the hub from loopback
// sockets. In the socket tests a line sent by a client is answered on the same connection, and an
// endpoint the hub knows reaches the fixture's waiter as its key. The fixtures declare the stop
// event before the hub, and the hub before the waiter and the server, because each is built from
// an earlier one. Waits have deadlines, so a lost wake-up shows up as an empty or late result
// instead of a hang.
constexpr char kUrl[] = "http://127.0.0.1:8888/tarvo_WebService/MyWebService";

// Lines are given without their LF, because splitting the stream into lines comes before this
// parser.
TEST(NotificationLine, ParsesTheEndpointOfGoodLinesAndRefusesTheRest) {
  struct Case {
    const char* line;
    const char* url;  // nullptr: refused
    // Matched as a substring of the failure message; for accepted lines it is empty and not looked
    // at.
    const char* error;
  };
  // A trailing CR is dropped, so CRLF clients work. The keyword is case-sensitive: "queued" is not
  // a notification at all, while "QUEUED " with no URL or two URLs gets its own message. A tab
  // inside the URL is refused as unprintable and not taken as a separator.
  const Case cases[] = {
      {"QUEUED http://h:1/p", "http://h:1/p", ""},
      {"QUEUED http://h:1/p\r", "http://h:1/p", ""},
      {"QUEUED ", nullptr, "names one endpoint URL"},
      {"QUEUED http://a http://b", nullptr, "names one endpoint URL"},
      {"queued http://h/p", nullptr, "not a notification"},
      {"SEND alice@example.com", nullptr, "not a notification"},
      {"", nullptr, "not a notification"},
      {"QUEUED http://h/\x01", nullptr, "not printable ASCII"},
      {"QUEUED http://h/\xc3\xa9", nullptr, "not printable ASCII"},
      {"QUEUED http://h/\tp", nullptr, "not printable ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto url = ParseNotification(c.line);
    if (c.url != nullptr) {
      EXPECT_EQ(tarvo::testing::Ok(url), c.url);
    } else {
      EXPECT_EQ(url.status().code(), base::StatusCode::kInvalidArgument);
      EXPECT_THAT(tarvo::testing::FailureOf(url), HasSubstr(c.error));
    }
  }
  // Round trip of the writer and the parser. The last character cut off is the line end that
  // NotificationLine adds.
  const auto line =
      ParseNotification(NotificationLine(kUrl).substr(0, NotificationLine(kUrl).size() - 1));
  // A fatal check, because the next line dereferences the result.
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, kUrl);
}

// Keys ignore the letter case of scheme and host, and a port that is the scheme's default equals
// no port. Everything else has to keep endpoints apart.
TEST(EndpointKey, TwoSpellingsOfOneEndpointMatchAndOthersDoNot) {
  EXPECT_EQ(EndpointKey("HTTP://Reports.Example.COM:80/tarvo_WebService/MyWebService"),
            EndpointKey("http://reports.example.com/tarvo_WebService/MyWebService"));
  EXPECT_EQ(EndpointKey("https://h:443/p"), EndpointKey("https://h/p"));
  EXPECT_NE(EndpointKey("http://h:8080/p"), EndpointKey("http://h/p"));
  EXPECT_NE(EndpointKey("http://h/P"), EndpointKey("http://h/p"));  // paths are case-sensitive
  // Port 80 is the default of http only, so under https it still names a different endpoint.
  EXPECT_NE(EndpointKey("https://h:80/p"), EndpointKey("https://h/p"));
  EXPECT_NE(EndpointKey("http://h:8888/p"), EndpointKey("http://h:888/p"));
}

using tarvo::testing::Ok;

// Unwraps the result in a function, so that fixtures can use it as a member initializer, where an
// ASSERT macro cannot stand.
StopEvent NewStopEvent() { return Ok(StopEvent::Create()); }
std::unique_ptr<WakeUp::Waiter> Subscribe(WakeUp& hub) { return Ok(hub.Subscribe()); }

class WakeUpTest : public ::testing::Test {
 protected:
  // Has to stay above hub_: members are initialized in declaration order, and the hub's
  // initializer uses this event.
  StopEvent stop_ = NewStopEvent();
  WakeUp hub_{stop_};
};

TEST_F(WakeUpTest, ManyNotificationsDuringABusySpellMakeOneWakeUpPerWaiter) {
  auto first = Subscribe(hub_);
  auto second = Subscribe(hub_);
  // Even rounds name "a" and odd ones "b", so 10,000 calls leave just two distinct keys for each
  // waiter.
  for (int i = 0; i < 10000; ++i) hub_.Notify(i % 2 == 0 ? "a" : "b");
  const auto soon = std::chrono::steady_clock::now() + 5s;
  // The batch is a std::set, so duplicates collapse and the order is sorted. Taking it here leaves
  // the second waiter's batch untouched.
  EXPECT_THAT(first->WaitUntil(soon), ElementsAre("a", "b"));
  EXPECT_THAT(second->WaitUntil(soon), ElementsAre("a", "b"));
  // Nothing left: the next wait lasts until its deadline.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(first->WaitUntil(start + 100ms), IsEmpty());
  // An empty result alone could also come from a wait that returned early; the elapsed time rules
  // that out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

// The waits are allowed 60 s while the event comes after about 50 ms. Only a real wake-up can end
// them early.
TEST_F(WakeUpTest, ANotificationOrAStopEndsAWaitAtOnce) {
  auto waiter = Subscribe(hub_);
  std::thread notifier([&] {
    std::this_thread::sleep_for(50ms);
    hub_.Notify("a");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(waiter->WaitUntil(start + 60s), ElementsAre("a"));
  // The 30 s bound leaves room for a slow machine and is still far below the 60 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  notifier.join();

  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop_.Raise();
  });
  // A stop gives an empty set, the same as a timeout, so a caller has to ask raised() to tell the
  // two apart.
  EXPECT_THAT(waiter->WaitUntil(std::chrono::steady_clock::now() + 60s), IsEmpty());
  EXPECT_TRUE(stop_.raised());
  stopper.join();
}

TEST_F(WakeUpTest, ANotificationReachesTheOtherWorkersAsAPassOverEveryEndpoint) {
  // Worker 1 listens; worker 2 has its own hub, woken through its eventfd.
  const int worker2_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(worker2_fd, 0);
  // A second hub in the same process stands for the other worker; both share one stop event.
  WakeUp worker2(stop_);
  worker2.WakeOnForeign(worker2_fd);
  auto waiter2 = Subscribe(worker2);
  // Set before the first Notify, so that all 1000 notifications below fall under forwarding.
  hub_.ForwardTo({worker2_fd});
  auto waiter1 = Subscribe(hub_);
  for (int i = 0; i < 1000; ++i) hub_.Notify("a");
  const auto soon = std::chrono::steady_clock::now() + 5s;
  EXPECT_THAT(waiter1->WaitUntil(soon), ElementsAre("a"));
  // An eventfd carries only a counter and no endpoint name. The receiving hub therefore cannot say
  // which endpoint was meant and reports kEveryEndpoint.
  EXPECT_THAT(waiter2->WaitUntil(soon), ElementsAre(kEveryEndpoint));
  // The batch was taken at once: the next wait lasts until its deadline.
  EXPECT_THAT(waiter2->WaitUntil(std::chrono::steady_clock::now() + 50ms), IsEmpty());
  ::close(worker2_fd);
}

// Without a free descriptor neither a stop event nor a waiter can be made:
// each says so instead of ending the program.
TEST_F(WakeUpTest, NoFreeDescriptorIsAFailureSayingWhatCannotBeMade) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor number, and closing it makes that number free again.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit none = saved;
  // The limit is one above the highest number allowed. If 0 to 6 are open, dup gave 7, and a limit
  // of 7 leaves no number for a new descriptor.
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto stop = StopEvent::Create();
  const auto waiter = hub_.Subscribe();
  // Restored before the results are checked, so that a failed assertion cannot leave later tests
  // without descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.status().code(), base::StatusCode::kIo);
  EXPECT_EQ(stop.status().message(),
            "the stop event cannot be made: eventfd: " + std::string(std::strerror(EMFILE)));
  ASSERT_FALSE(waiter);
  EXPECT_EQ(waiter.status().code(), base::StatusCode::kIo);
  EXPECT_EQ(waiter.status().message(), "a waiter of the wake-up cannot be made: eventfd: " +
                                           std::string(std::strerror(EMFILE)));
}

TEST_F(WakeUpTest, EveryKeyIsKnownUntilTheEndpointListIsSet) {
  EXPECT_TRUE(hub_.IsKnown("anything"));
  // The list holds keys and not URLs, so both the list and the question have to go through
  // EndpointKey.
  hub_.SetKnownEndpoints({EndpointKey(kUrl)});
  EXPECT_TRUE(hub_.IsKnown(EndpointKey(kUrl)));
  EXPECT_FALSE(hub_.IsKnown(EndpointKey("http://elsewhere/p")));
}

// A loopback client of the notification socket.
class Client {
 public:
  explicit Client(int port) : fd_(tarvo::testing::ConnectLoopback(port)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // send may take only part of the data, so it loops until all is handed over. False means the
  // connection failed on the way.
  bool Send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
      // end the test program.
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything received until `lines` lines came, the peer closed, or 10 s passed.
  std::string Receive(int lines = 1) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Counts line ends and not reads, because TCP may split one answer or join several. The result
    // can hold more than the lines asked for.
    while (std::count(got.begin(), got.end(), '\n') < lines &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Short polls let the loop look at its deadline ten times a second even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the peer has closed the connection (within 10 s).
  bool Closed() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Pending data is read and thrown away first; only end of stream or an error, such as a
      // reset, counts as closed.
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

class WakeServerTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void StartServer(WakeServer::Limits limits = {}) {
    // Port "0" lets the system choose a free port, which the tests read back through port().
    auto started = WakeServer::Start("127.0.0.1", "0", hub_, limits);
    ASSERT_TRUE(started) << started.status().message();
    server_ = std::move(*started);
    // From here on kUrl is the one endpoint the hub knows; others are answered with an error.
    hub_.SetKnownEndpoints({EndpointKey(kUrl)});
  }
  // The endpoints notified within `wait`.
  std::set<std::string> Notified(std::chrono::milliseconds wait = 2000ms) {
    // Returns as soon as there is a batch, so the full time is spent only when nothing comes. The
    // batch is taken, and a second call sees only newer notifications.
    return waiter_->WaitUntil(std::chrono::steady_clock::now() + wait);
  }

  StopEvent stop_ = NewStopEvent();
  WakeUp hub_{stop_};
  std::unique_ptr<WakeUp::Waiter> waiter_ = Subscribe(hub_);
  // Declared last and so destroyed first, while the hub it was started with still exists.
  std::unique_ptr<WakeServer> server_;
};

TEST_F(WakeServerTest, AnswersEachLineAndNotifiesTheNamedEndpoint) {
  StartServer();
  Client c(server_->port());
  ASSERT_TRUE(c.connected());
  // Three lines in one write: a known endpoint, an unknown one ending in CRLF, and the known one
  // with its scheme in capitals.
  ASSERT_TRUE(c.Send(NotificationLine(kUrl) + "QUEUED http://other:1/p\r\n" +
                     NotificationLine("HTTP://127.0.0.1:8888/tarvo_WebService/MyWebService")));
  // The third answer shows that an unknown endpoint, unlike malformed input, does not end the
  // connection.
  EXPECT_EQ(c.Receive(3), "OK\nERR unknown endpoint\nOK\n");
  EXPECT_THAT(Notified(), ElementsAre(EndpointKey(kUrl)));
}

TEST_F(WakeServerTest, InputThatIsNotANotificationIsAnsweredAndTheConnectionClosed) {
  StartServer();
  // The first case has no LF, so it must be refused on length alone. The binary case passes its
  // length of 10 explicitly, since its first byte is NUL and would otherwise end the string.
  const std::string cases[] = {
      std::string(kMaxNotificationLine + 10, 'Q'),                        // longer than a line
      "QUEUED " + std::string(kMaxNotificationLine, 'x') + "\n",          // long line with LF
      std::string("\x00\xff\x16\x03\x01\x02\x00\x01\x00\n", 10),          // binary (a TLS hello)
      "HELO mail.example.com\r\n",                                        // another protocol
      "QUEUED " + std::string(kUrl) + " MAIL_TO=mallory@example.com\n",  // more than a URL
  };
  for (const std::string& input : cases) {
    Client c(server_->port());
    ASSERT_TRUE(c.connected());
    // The result is ignored because the server may close before it has taken all the input.
    c.Send(input);
    EXPECT_THAT(c.Receive(), HasSubstr("ERR ")) << input.substr(0, 40);
    EXPECT_TRUE(c.Closed()) << input.substr(0, 40);
  }
  EXPECT_THAT(Notified(200ms), IsEmpty());
  // The server still works.
  Client good(server_->port());
  good.Send(NotificationLine(kUrl));
  EXPECT_EQ(good.Receive(), "OK\n");
  EXPECT_THAT(Notified(), ElementsAre(EndpointKey(kUrl)));
}

TEST_F(WakeServerTest, ManyOpenConnectionsDoNotLockOutANewOne) {
  WakeServer::Limits limits;
  limits.max_connections = 8;
  StartServer(limits);
  std::vector<std::unique_ptr<Client>> idle;
  // All 100 stay open until the test ends, far above the limit of 8, so the later connection can
  // only be served if older ones give way.
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Client>(server_->port()));
  Client late(server_->port());
  ASSERT_TRUE(late.connected());
  late.Send(NotificationLine(kUrl));
  EXPECT_EQ(late.Receive(), "OK\n");
  EXPECT_THAT(Notified(), ElementsAre(EndpointKey(kUrl)));
  // The oldest ones were closed to make room.
  EXPECT_TRUE(idle.front()->Closed());
}

TEST_F(WakeServerTest, AConnectionThatSendsNoLineIsClosedAfterTheIdleTime) {
  WakeServer::Limits limits;
  limits.idle_timeout = 200ms;
  StartServer(limits);
  Client silent(server_->port());
  ASSERT_TRUE(silent.connected());
  // Bytes do arrive here, but without an LF they never make a line, and the connection still has
  // to time out.
  silent.Send("QUEUED http://127.0.0.1");  // never ends its line
  EXPECT_TRUE(silent.Closed());
}

TEST_F(WakeServerTest, AFloodOfNotificationsWhileAPassRunsMakesAFewPasses) {
  WakeServer::Limits limits;
  // Far above the 10,000 lines sent, so the rate limit does not slow the flood and only coalescing
  // is measured.
  limits.lines_per_second = 100000;
  StartServer(limits);
  std::atomic<bool> done = false;
  std::atomic<int> passes = 0;
  // The loop of the mail service: a pass takes 20 ms, then it waits.
  std::thread loop([&] {
    while (!done) {
      // The short wait bounds how long the loop needs to see done once notifications stop.
      if (!Notified(50ms).empty()) {
        ++passes;
        std::this_thread::sleep_for(20ms);
      }
    }
  });
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += NotificationLine(kUrl);
  Client c(server_->port());
  ASSERT_TRUE(c.Send(flood));
  const std::string answers = c.Receive(10000);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 10000);
  EXPECT_EQ(answers.find("ERR"), std::string::npos);
  // Gives the loop time to pick up the last batch before it is told to end.
  std::this_thread::sleep_for(100ms);
  done = true;
  loop.join();
  EXPECT_GE(passes.load(), 1);
  // Passes depend on how long the flood lasts and not on its size: at 20 ms or more each, ten
  // passes cover at least 200 ms.
  EXPECT_LE(passes.load(), 10) << "10,000 notifications";
}

TEST_F(WakeServerTest, LinesBeyondTheRateAreReadLaterNotDropped) {
  WakeServer::Limits limits;
  limits.lines_per_second = 20;
  StartServer(limits);
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += NotificationLine(kUrl);
  Client c(server_->port());
  ASSERT_TRUE(c.Send(lines));
  // The clock starts after the send. The 10 lines beyond the burst need about 10 / 20 = 0.5 s, so
  // the 300 ms checked below leaves a margin for the time already gone.
  const auto start = std::chrono::steady_clock::now();
  const std::string answers = c.Receive(30);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 30);
  // 30 lines at 20 a second after a burst of 20: the last ones waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(WakeServerStart, AnAddressInUseOrUnknownIsReported) {
  StopEvent stop = NewStopEvent();
  WakeUp hub(stop);
  // Kept alive to the end of the test, so that its port is really taken when the second server
  // asks for it.
  const auto first = WakeServer::Start("127.0.0.1", "0", hub);
  ASSERT_TRUE(first) << first.status().message();
  const auto in_use = WakeServer::Start("127.0.0.1", std::to_string((*first)->port()), hub);
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.status().code(), base::StatusCode::kIo);
  EXPECT_THAT(in_use.status().message(), HasSubstr("Address already in use"));
  // The top-level domain .invalid is reserved and does not resolve, so this fails at the name
  // lookup and gives kNotFound instead of kIo.
  const auto unknown = WakeServer::Start("no-such-host.invalid", "4321", hub);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.status().code(), base::StatusCode::kNotFound);
  EXPECT_THAT(unknown.status().message(), HasSubstr("cannot listen on no-such-host.invalid:4321"));
}

}  // namespace
}  // namespace tarvo::mailer
