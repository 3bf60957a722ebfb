// The service program under hostile clients: a thousand connections that send
// half a request while another client keeps being answered, a second service
// on a port already taken, and stopping whatever the clients hold open.
#include "tests/service/payload_decode.h"
#include "tests/support/raw_http.h"
#include "tests/service/soap_client.h"
#include "tests/support/report_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace tarvo::service_test {
namespace {

using testing::PostRequest;
using testing::RaiseDescriptorLimit;
using testing::RawConnection;

using namespace std::chrono_literals;
// Both the unfinished requests and the complete ones on the kept-alive connection use this path,
// so they compete for the same endpoint.
constexpr const char* kPath = "/tarvo_WebService/MyWebService";

// Opens count connections and leaves each inside its header block: the text stops after
// "Content-Length: 4" with no line end, so the server can tell neither whether the number goes on
// nor where the header ends. The caller owns the connections and has to keep the vector for as
// long as they should stay open.
std::vector<std::unique_ptr<RawConnection>> HalfRequests(int port, int count) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(held.back()->Send(std::string("POST ") + kPath +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4"));
  }
  return held;
}

TEST(HostileLoadTest, AThousandHalfRequestsDoNotKeepAnotherClientWaiting) {
  // Comes before the service is started: the test itself needs over a thousand sockets, and a
  // child process inherits the limits its parent has at that moment.
  RaiseDescriptorLimit();
  testing::ReportServiceProcess service(
      testing::SeededWith("insert into Excel_Param_Mas_Buffer (PK_NO, NAME) values (7, 'Ann');"));
  // Kept in a variable until the test ends, so the half requests are still held during both loops
  // and during Stop.
  auto held = HalfRequests(service.port(), 1000);
  SoapClient client(service.url(), service.password());
  for (int i = 0; i < 20; ++i) {
    SoapAnswer answer = client.Query("select NAME from Excel_Param_Mas_Buffer where PK_NO = 7");
    ASSERT_EQ(answer.http_status, 200) << i << ": " << answer.body;
  }
  // Also on one kept-alive connection, as the component's client holds it.
  RawConnection kept(service.port());
  const std::string version = Envelope("<q1:Version xmlns:q1='MyWebService'></q1:Version>");
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(kept.Send(PostRequest(kPath, version)));
    // Each answer is read before the next request goes out, so a connection dropped after an
    // answer shows up in the following round.
    auto response = kept.Read();
    ASSERT_TRUE(response.has_value()) << i;
    ASSERT_NE(response->body.find("tarvo_report_service"), std::string::npos);
  }

  // Stopping does not wait for them.
  const auto stop_start = std::chrono::steady_clock::now();
  const int status = service.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, 5s);
  // A wait status: a service that was ended by a signal fails here, as does one that exits with a
  // code other than 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HostileLoadTest, ASecondServiceOnATakenPortFailsWithAClearMessage) {
  testing::ReportServiceProcess first;
  testing::TempDir dir;
  testing::ReportServiceOptions options;
  options.extra_args = {"--port", std::to_string(first.port())};
  // The constructor below throws, which leaves no object to ask for the error output, so it goes
  // to a file that is read afterwards.
  options.stderr_file = dir.File("stderr");
  EXPECT_THROW(testing::ReportServiceProcess second(options), std::runtime_error);
  std::ifstream in(options.stderr_file);
  std::stringstream err;
  err << in.rdbuf();
  EXPECT_NE(err.str().find("tarvo_report_service: cannot listen on 127.0.0.1:" +
                           std::to_string(first.port()) + ": Address already in use"),
            std::string::npos)
      << err.str();
  // Every connection still reaches the first service.
  first.Execute("insert into Excel_Service_Setting (SET_CODE, SET_VALUE) values ('WHO', 'first')");
  SoapClient client(first.url(), first.password());
  for (int i = 0; i < 20; ++i) {
    auto rows = client.Query("select SET_VALUE from Excel_Service_Setting where SET_CODE = 'WHO'");
    ASSERT_EQ(rows.http_status, 200) << rows.body;
    // value_or turns a missing return value into a failed comparison instead of an exception that
    // would hide which answer was wrong.
    EXPECT_EQ(DecodePayload(rows.return_text.value_or("")),
              "<rowset><row><SET_VALUE>first</SET_VALUE></row></rowset>");
  }
}

}  // namespace
}  // namespace tarvo::service_test
