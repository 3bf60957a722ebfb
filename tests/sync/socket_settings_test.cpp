// Publication of the socket settings to every endpoint of the local list:
// against three real report services, and with scripted answers for the
// failures.
#include "sync/socket_settings.h"

#include "base/environment.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "store/database.h"
#include "store/sql_text.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/store/store_fixture.h"
#include "tests/support/report_service.h"
#include "tests/webservice/recording_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::sync_test {
namespace {

using webservice::testing::RecordingTransport;
using webservice::testing::SentCall;

// Used both for the client's state and for the real services started below; the two sides have to
// agree.
constexpr char kServicePassword[] = "sync-test-secret";

std::string Quoted(const std::string& text) { return "'" + store::DoubleQuotes(text) + "'"; }

// A fresh installation (the store fixture) with an open database, the socket
// values set and recorded message boxes; RecordCalls puts a client that
// records every call under go_WebService.
class SocketSettingsTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Set before the database is opened, so that a message box shown while opening would be
    // recorded too.
    boxes_scope_.emplace(base::Environment{.message_boxes = &boxes_});
    ASSERT_TRUE(store::fOpen_DB());
    base::State().gs_Socket_Server = "192.0.2.7";
    base::State().gs_Socket_Port = "7001";
    base::State().gs_Service_Password = kServicePassword;
  }

  void TearDown() override {
    // The client sits in shared state and would otherwise outlive the test; the rest is undone in
    // the reverse order of SetUp.
    base::State().go_WebService.reset();
    boxes_scope_.reset();
    StoreTest::TearDown();
  }

  // Replaces go_WebService by a client over the recording transport.
  void RecordCalls(RecordingTransport::Answerer answer = {}) {
    base::State().go_WebService =
        std::make_shared<clsws_zuRPT_OC4J>(std::make_unique<RecordingTransport>(sent_, answer));
  }

  void AddEndpoint(int pk_no, const std::string& url) {
    // A failing ASSERT returns from this helper only: the test is marked as failed but carries on
    // after the call.
    ASSERT_TRUE(store::fExecute_SQL("INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (" +
                                    std::to_string(pk_no) + ", " + Quoted(url) + ", 'ENGLISH')"));
  }

  // (endpoint, sCode, sValue) of every Excel_Setting_Save sent.
  std::vector<std::vector<std::string>> Saves() const {
    std::vector<std::vector<std::string>> out;
    for (const SentCall& c : *sent_) {
      if (c.operation == "Excel_Setting_Save") {
        // Each entry has four parts, with the description last. at throws when an argument is
        // missing, so a renamed argument fails the test instead of comparing as empty.
        out.push_back({c.url, c.args.at("sCode"), c.args.at("sValue"), c.args.at("sDescription")});
      }
    }
    return out;
  }

  base::RecordingMessageBoxes boxes_;
  // Declared after boxes_, whose address it is given, so it is destroyed first even if TearDown
  // did not reset it.
  std::optional<base::ScopedEnvironment> boxes_scope_;
  // Shared with the transport, so the record stays readable after the client is replaced or reset.
  std::shared_ptr<std::vector<SentCall>> sent_ = std::make_shared<std::vector<SentCall>>();
};

// The result is checked from both ends: the client's record must hold six saves, two for each of
// three endpoints, and every service must have stored both values in its own database.
TEST_F(SocketSettingsTest, EveryEndpointGetsServerThenPortInRowOrder) {
  std::vector<std::unique_ptr<tarvo::testing::ReportServiceProcess>> services;
  for (int i = 0; i < 3; ++i) {
    tarvo::testing::ReportServiceOptions options;
    options.password = kServicePassword;
    services.push_back(std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options)));
  }
  // Rows in an order that is not the order of the services' ports.
  AddEndpoint(1, services[2]->url());
  AddEndpoint(2, services[0]->url());
  AddEndpoint(3, services[1]->url());
  RecordCalls();
  sync::fSave_Socket_Setting();

  const std::string server_text = "Socket Server IP For Excel Report Mail System";
  const std::string port_text = "Socket Server Port For Excel Report Mail System";
  std::vector<std::vector<std::string>> expected;
  // Repeats the row order above: PK_NO 1 is services[2], PK_NO 2 is services[0] and PK_NO 3 is
  // services[1].
  for (int s : {2, 0, 1}) {
    expected.push_back({services[s]->url(), "MAIL_SOCKET_SERVER", "192.0.2.7", server_text});
    expected.push_back({services[s]->url(), "MAIL_SOCKET_PORT", "7001", port_text});
  }
  EXPECT_EQ(Saves(), expected);
  EXPECT_TRUE(boxes_.shown().empty());
  EXPECT_EQ(base::State().gs_WSDL, services[1]->url()) << "left on the last row";
  for (const auto& service : services) {
    // Sorting by SET_CODE puts the port before the server, the reverse of the order in which they
    // were sent.
    EXPECT_EQ(service->Query("SELECT SET_CODE, SET_VALUE FROM Excel_Service_Setting ORDER BY "
                             "SET_CODE"),
              (std::vector<std::vector<std::string>>{{"MAIL_SOCKET_PORT", "7001"},
                                                     {"MAIL_SOCKET_SERVER", "192.0.2.7"}}));
  }
  // Close the kept-alive connections before the services stop.
  base::State().go_WebService.reset();
}

// The scripted answers depend only on the end of the URL. Two endpoints with two values each give
// four saves, and both message boxes come from the first endpoint, so a refused server value must
// hold back neither its port nor the next endpoint.
TEST_F(SocketSettingsTest, AnswersOtherThanOneShowInformationAndTheRunGoesOn) {
  AddEndpoint(1, "http://127.0.0.1:1/refuses");
  AddEndpoint(2, "http://127.0.0.1:1/accepts");
  base::State().gs_Socket_Port = "";  // still sent, empty
  RecordCalls([](const SentCall& c) {
    return std::optional<std::string>(c.url.ends_with("refuses") ? "0" : "1");
  });
  sync::fSave_Socket_Setting();
  EXPECT_EQ(Saves().size(), 4u);
  // Entry 1 is the port save of the first endpoint, and element 2 is its sValue.
  EXPECT_EQ(Saves()[1][2], "");
  EXPECT_EQ(boxes_.shown(), (std::vector<base::RecordingMessageBoxes::Shown>{
                                {"Save Socket Server to Server Error!", base::Icon::kInformation},
                                {"Save Socket Port to Server Error!", base::Icon::kInformation}}));
  EXPECT_EQ(base::State().gs_WSDL, "http://127.0.0.1:1/accepts");
}

TEST_F(SocketSettingsTest, MessagesComeFromTheTermsCacheInTheCaptionLanguage) {
  // These rows are added after SetUp has opened the database, so the test also needs the terms to
  // be read later than that. Term 261 belongs to the server message and 262 to the port message.
  ASSERT_TRUE(store::fExecute_SQL(
      "INSERT INTO Excel_Terms (Char_Set, Terms_NO, Terms_Name) VALUES ('JAPAN', 261, 'server "
      "JA'), ('JAPAN', 262, 'port JA')"));
  base::State().gs_Terms_Char_Set = "JAPAN";
  AddEndpoint(1, "http://127.0.0.1:1/refuses");
  RecordCalls([](const SentCall&) { return std::optional<std::string>("0"); });
  sync::fSave_Socket_Setting();
  EXPECT_EQ(boxes_.shown(),
            (std::vector<base::RecordingMessageBoxes::Shown>{
                {"server JA", base::Icon::kInformation}, {"port JA", base::Icon::kInformation}}));
}

TEST_F(SocketSettingsTest, UnexpectedFailureStopsTheRunWithACriticalMessage) {
  // Two ways for row 2 to fail: the call gets no answer, or the row has no address to call. Rows 1
  // and 3 are the same in both cases.
  const struct {
    const char* name;
    std::string second_row;  // SQL values of the second endpoint row
    std::string message;
  } cases[] = {
      {"unreachable endpoint", "(2, 'http://127.0.0.1:1/', 'ENGLISH')",
       "A connection with the server could not be established"},
      {"null WSDL", "(2, NULL, 'ENGLISH')", "Excel_WSDL row 2 has no WSDL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not for each case, so the rows, recorded calls and
    // message boxes of the case before are cleared by hand.
    ASSERT_TRUE(store::fExecute_SQL("DELETE FROM Excel_WSDL"));
    AddEndpoint(1, "http://127.0.0.1:1/first");
    ASSERT_TRUE(store::fExecute_SQL("INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES " +
                                    c.second_row));
    AddEndpoint(3, "http://127.0.0.1:1/never");
    sent_->clear();
    boxes_.Clear();
    // The first endpoint answers; the second fails; the third is skipped.
    RecordCalls([](const SentCall& call) {
      // No value stands for a server that cannot be reached. It would also be the answer for the
      // third endpoint, but a call recorded there fails the last check of the loop.
      return call.url.ends_with("/first") ? std::optional<std::string>("1") : std::nullopt;
    });
    sync::fSave_Socket_Setting();
    // ASSERT rather than EXPECT because the lines below index the first box; a failure here ends
    // the whole test, including the cases still to come.
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].icon, base::Icon::kCritical);
    EXPECT_EQ(boxes_.shown()[0].text, c.message);
    for (const auto& save : Saves()) EXPECT_FALSE(save[0].ends_with("/never"));
  }
}

// No endpoint is added, so the client found afterwards cannot come from handling a row: the run
// has to create it even when there is nothing to send.
TEST_F(SocketSettingsTest, EmptyListSendsAndShowsNothingAndCreatesAClientWhenMissing) {
  base::State().go_WebService.reset();
  sync::fSave_Socket_Setting();
  EXPECT_TRUE(boxes_.shown().empty());
  EXPECT_NE(base::State().go_WebService, nullptr);
}

// Neither endpoints nor a recording client are set up, since the run is expected to end at the
// missing connection with this one box.
TEST_F(SocketSettingsTest, NoDatabaseConnectionIsACriticalMessage) {
  store::CloseDB();
  sync::fSave_Socket_Setting();
  EXPECT_EQ(boxes_.shown(),
            (std::vector<base::RecordingMessageBoxes::Shown>{
                {"There is no connection to the local database", base::Icon::kCritical}}));
}

}  // namespace
}  // namespace tarvo::sync_test
