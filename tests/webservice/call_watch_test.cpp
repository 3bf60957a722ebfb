// The call watch against the loopback server: a watched call is reported
// when it starts, while it waits and when it is over; the watch abandons a
// call that hangs (the server accepts and holds its answer) or one before it
// starts; an answered call is not disturbed.
#include "client_fixture.h"
#include "webservice/call_watch.h"

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::webservice::testing {
namespace {

using std::chrono::milliseconds;

// Records what it is told; abandons the call once it has waited `give_up`,
// or before it starts when `refuse_start`.
class RecordingWatch : public CallWatch {
 public:
  explicit RecordingWatch(milliseconds give_up, bool refuse_start = false)
      : give_up_(give_up), refuse_start_(refuse_start) {}

  bool Starting(const std::string& url) override {
    events.push_back("start " + url);
    return !refuse_start_;
  }
  bool Waiting(const std::string& url, milliseconds elapsed) override {
    if (waits.empty() || waits.back().url != url) events.push_back("wait " + url);
    waits.push_back({url, elapsed});
    return elapsed < give_up_;
  }
  void Finished(const std::string& url) override { events.push_back("end " + url); }

  struct Wait {
    std::string url;
    milliseconds elapsed;
  };
  std::vector<std::string> events;
  std::vector<Wait> waits;

 private:
  milliseconds give_up_;
  bool refuse_start_;
};

class CallWatchTest : public ClientTest {};

TEST_F(CallWatchTest, AHangingCallIsWatchedWhileItWaitsAndAbandoned) {
  server_.HoldAnswers();
  RecordingWatch watch(milliseconds(300));
  base::ScopedEnvironment scope({.call_watch = &watch});
  const auto started = std::chrono::steady_clock::now();
  const automation::AutomationError error = ErrorOf([&] { client_->wsm_Report_GetTime(); });
  const auto took = std::chrono::steady_clock::now() - started;
  server_.Release();

  EXPECT_EQ(error.number(), kErrCancelled);
  EXPECT_EQ(error.description(), kCallCancelledText);
  EXPECT_EQ(watch.events, (std::vector<std::string>{"start " + server_.url(),
                                                    "wait " + server_.url(),
                                                    "end " + server_.url()}));
  ASSERT_GE(watch.waits.size(), 2u);
  for (std::size_t i = 1; i < watch.waits.size(); ++i)
    EXPECT_GE(watch.waits[i].elapsed, watch.waits[i - 1].elapsed);
  EXPECT_GE(watch.waits.back().elapsed, milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(8)) << "abandoned, not answered after the hold";
  EXPECT_EQ(server_.requests().size(), 1u) << "the request went out";
}

TEST_F(CallWatchTest, ACallRefusedAtItsStartSendsNothing) {
  RecordingWatch watch(milliseconds(0), /*refuse_start=*/true);
  base::ScopedEnvironment scope({.call_watch = &watch});
  const automation::AutomationError error =
      ErrorOf([&] { client_->wsm_Excel_Setting_Save("MAIL_SOCKET_PORT", "4321", "port"); });
  EXPECT_EQ(error.number(), kErrCancelled);
  EXPECT_EQ(watch.events,
            (std::vector<std::string>{"start " + server_.url(), "end " + server_.url()}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CallWatchTest, AnAnsweredCallIsNotDisturbed) {
  server_.AnswerReturn("2026-12-25 01:02:03");
  RecordingWatch watch(std::chrono::hours(1));
  base::ScopedEnvironment scope({.call_watch = &watch});
  EXPECT_EQ(client_->wsm_Report_GetTime(), "2026-12-25 01:02:03");
  EXPECT_EQ(client_->wsm_Report_GetTime(), "2026-12-25 01:02:03");
  ASSERT_FALSE(watch.events.empty());
  EXPECT_EQ(watch.events.front(), "start " + server_.url());
  EXPECT_EQ(watch.events.back(), "end " + server_.url());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port) << "the connection is kept";
}

}  // namespace
}  // namespace tarvo::webservice::testing
