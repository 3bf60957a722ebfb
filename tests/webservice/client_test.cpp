// The call frame against a loopback server: answers, faults, malformed XML,
// transport failures and time-outs for each failure kind, and connection reuse.
#include "client_fixture.h"
#include "loopback_socket.h"

#include <set>
#include <stdexcept>

namespace tarvo::webservice::testing {
namespace {

using base::Icon;
using Shown = base::RecordingMessageBoxes::Shown;

// The number expected from a raising call when the answer holds a SOAP fault, whether the HTTP
// status is 500 or 200.
constexpr std::int32_t kFault = -2147221504;
// Goes with error number 91 when a well-formed answer has no return element. The logged kind also
// writes this text to the log when it meets a SOAP fault.
constexpr const char* kNotSet = "Object variable or With block variable not set";

// --- Malformed request: nothing is sent ------------------------------------

TEST_F(ClientTest, MalformedRequestShowsLoadXmlErrorAndSendsNothing) {
  // Each case puts one defect into a request that is otherwise usable. The raw arguments go into
  // the XML as they are, so markup in them can break it. The escaped arguments can only fail on
  // characters that XML forbids even when escaped, such as control characters and NUL. The NUL
  // case passes the length 3 explicitly, because a plain C string would end after "a".
  struct Case {
    const char* name;
    std::function<std::int32_t(clsws_zuRPT_OC4J&)> call;
  } cases[] = {
      {"unescaped '<' in a raw user number",
       [](auto& c) { return c.wsm_GetReport_Right("1<2", "3"); }},
      {"unescaped '&' in a raw argument", [](auto& c) { return c.wsm_GetLOC_Right("a & b"); }},
      {"XML declaration inside raw XML",
       [](auto& c) { return c.wsm_Report_Import_SaveUnicode("<?xml version='1.0'?><a/>"); }},
      {"unclosed element in raw XML",
       [](auto& c) { return c.wsm_Report_Import_SaveUnicode("<rows><row>"); }},
      {"undeclared prefix in raw XML",
       [](auto& c) { return c.wsm_Report_Import_SaveUnicode("<x:rows/>"); }},
      {"unknown entity in raw XML",
       [](auto& c) { return c.wsm_Report_Import_SaveUnicode("a&nbsp;b"); }},
      {"duplicate attribute in raw XML",
       [](auto& c) { return c.wsm_Report_Import_SaveUnicode("<r a='1' a='2'/>"); }},
      {"variant text not escaped",
       [](auto& c) { return c.wsm_Report_DeleteReports("R", automation::Variant::Text("<")); }},
      {"control character in an escaped argument",
       [](auto& c) { return c.wsm_Excel_Setting_Save("C", "a\x01b", "D"); }},
      {"NUL in an escaped argument",
       [](auto& c) { return c.wsm_Report_SaveUnicode(std::string("a\0b", 3)); }},
      {"control character in the password",
       [](auto& c) {
         ::setenv("TARVO_SERVICE_PASSWORD", "pw\x1b", 1);
         // The fixture's password in the process state is well formed, so the expected failure
         // shows that the environment variable is used in its place. The result is held in a
         // variable so that the variable can be unset before returning; otherwise the bad password
         // would also spoil the calls after this case.
         std::int32_t result = c.wsm_Report_SaveUnicode("x");
         ::unsetenv("TARVO_SERVICE_PASSWORD");
         return result;
       }},
  };
  for (const Case& c : cases) {
    // The boxes accumulate, so they are cleared for each case; the comparison below then demands
    // exactly one box for that case.
    boxes_.Clear();
    EXPECT_EQ(c.call(*client_), 0) << c.name;
    EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"load xml error", Icon::kCritical}})) << c.name;
  }
  boxes_.Clear();
  EXPECT_EQ(client_->wsm_Report_Mail_Operation("S", "1", "line\x02"), 0);
  EXPECT_TRUE(boxes_.shown().empty()) << "the logged kind shows no box";
  EXPECT_NE(LogText().find("[DLL] load xml error\r\n"), std::string::npos) << LogText();
  // Checked once at the end, because the server records requests across the whole test: this
  // covers the table's cases and the logged call alike.
  EXPECT_TRUE(server_.requests().empty());
}

// --- Malformed answer ------------------------------------------------------

TEST_F(ClientTest, MalformedAnswerEndsAsTheFailureKindSays) {
  const std::pair<int, std::string> answers[] = {
      {500, "<html><body><p>Internal error<br></body></html>"},
      {200, ""},
      {200, "OK"},
      {200, "<return>1</return><return>2</return>"},  // two root elements
  };
  // An answer stays set until the next one, so the three calls below all receive the same body. A
  // call that returns text yields "", one that returns a number yields 0, and each adds one box.
  // wsm_Version shows a box here too, although it stays silent on faults and transport failures.
  for (const auto& [status, body] : answers) {
    server_.Answer(status, body, "text/html");
    boxes_.Clear();
    EXPECT_EQ(client_->wsm_Report_GetTime(), "") << body;
    EXPECT_EQ(client_->wsm_Version(), "") << body;
    EXPECT_EQ(client_->wsm_User_Check("u", "p"), 0) << body;
    EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"load return xml error", Icon::kCritical},
                                                  {"load return xml error", Icon::kCritical},
                                                  {"load return xml error", Icon::kCritical}}))
        << body;
  }
  boxes_.Clear();
  // Still answered with the last body of the table, the one with two root elements.
  EXPECT_EQ(client_->wsm_Report_Mail_Operation("S", "1", "m"), 0);
  EXPECT_TRUE(boxes_.shown().empty()) << "the logged kind shows no box";
  EXPECT_NE(LogText().find("[DLL] load return xml error\r\n"), std::string::npos);
}

// --- SOAP fault --------------------------------------------------------------

TEST_F(ClientTest, SoapFaultRaisesTheFaultStringWithTheOperationsTag) {
  // The fault string is sent with an escaped ampersand and expected back with a plain one, so the
  // description is the parsed text and not the raw XML.
  server_.Answer(500, FaultEnvelope("soap:Server", "ORA-00942: table &amp; view missing"));
  struct Case {
    std::function<void(clsws_zuRPT_OC4J&)> call;
    // The expected error source. It is not always the method's name: wsm_Report_DeleteReports
    // reports itself as wsm_Report_DeleteAllReport, so the tag has to be listed for each call.
    const char* tag;
  } cases[] = {
      {[](auto& c) { c.wsm_Get_RstZipUnicode("select 1", "0", "0", ""); }, "wsm_Get_RstZipUnicode"},
      {[](auto& c) { c.wsm_Report_DeleteReports("R", automation::Variant::Bool(false)); },
       "wsm_Report_DeleteAllReport"},
      {[](auto& c) { c.wsm_OutTime_Modify("PK"); }, "wsm_OutTime_Modify"},
      {[](auto& c) { c.wsm_Excel_Setting_Save("C", "V", "D"); }, "wsm_Excel_Setting_Save"},
  };
  for (const Case& c : cases) {
    auto e = ErrorOf([&] { c.call(*client_); });
    EXPECT_EQ(e.number(), kFault) << c.tag;
    EXPECT_EQ(e.source(), c.tag);
    EXPECT_EQ(e.description(), "ORA-00942: table & view missing");
  }
  EXPECT_EQ(client_->wsm_Version(), "") << "the quiet kind raises nothing";
  EXPECT_EQ(client_->wsm_Report_Delete_Excel_Temp("PK1"), 0);
  const std::string log = LogText();
  // The logged kind does not pass on the server's fault string; it logs the missing-object text
  // instead, and the next check makes sure that the fault string is absent.
  EXPECT_NE(log.find(std::string("[DLL] ") + kNotSet + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("ORA-00942"), std::string::npos) << "the logged kind logs its own failure";
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(ClientTest, AnswerWithoutReturnFailsAsAMissingObject) {
  server_.Answer(200, ResponseEnvelope("<ns1:Response xmlns:ns1='MyWebService'/>"));
  auto e = ErrorOf([&] { client_->wsm_Report_GetTime(); });
  EXPECT_EQ(e.number(), 91);
  EXPECT_EQ(e.source(), "wsm_Report_GetTime");
  EXPECT_EQ(e.description(), kNotSet);
  EXPECT_EQ(client_->wsm_Version(), "");
  EXPECT_EQ(LogText(), "") << "the quiet kind logs nothing";
}

// Runs one client through a fault, a missing return, a second fault, a refused connection and a
// good answer. Each step must show its own outcome, so fault details kept from an earlier call
// would make the following step fail.
TEST_F(ClientTest, ACallAfterAFaultReportsItsOwnFailure) {
  server_.Answer(200, FaultEnvelope("soap:Client", "first call failed"));
  EXPECT_EQ(ErrorOf([&] { client_->wsm_Report_GetTime(); }).number(), kFault);

  server_.Answer(200, ResponseEnvelope("<nothing/>"));
  auto missing = ErrorOf([&] { client_->wsm_Report_GetTime(); });
  EXPECT_EQ(missing.number(), 91);
  EXPECT_EQ(missing.description(), kNotSet);

  server_.Answer(200, FaultEnvelope("soap:Client", "second fault"));
  EXPECT_EQ(ErrorOf([&] { client_->wsm_Report_GetTime(); }).number(), kFault);
  RefusingPort refusing;
  // The client already exists, so this relies on the endpoint being read from the process state at
  // each call and not once at construction.
  base::State().gs_WSDL = refusing.url();
  auto network = ErrorOf([&] { client_->wsm_Report_GetTime(); });
  EXPECT_EQ(network.number(), -2147012867);
  EXPECT_EQ(network.description(), "A connection with the server could not be established");

  base::State().gs_WSDL = server_.url();
  server_.AnswerReturn("12:00");
  EXPECT_EQ(client_->wsm_Report_GetTime(), "12:00");
}

// --- Transport failures ------------------------------------------------------

TEST_F(ClientTest, TransportFailuresCarryTheHttpErrorNumbers) {
  // Both helpers must outlive the loop, since the table keeps only copies of their addresses.
  RefusingPort refusing;
  DroppingServer dropping;
  struct Case {
    std::string endpoint;
    std::int32_t number;
    const char* description;
  } cases[] = {
      {"", -2147012891, "The URL is invalid: the endpoint is empty"},
      {"http://[::1", -2147012891, "The URL is invalid"},
      {"ftp://127.0.0.1/zu_RPT_Excel", -2147012890, "The URL does not use a recognized protocol"},
      {"file:///etc/passwd", -2147012890, "The URL does not use a recognized protocol"},
      {refusing.url(), -2147012867, "A connection with the server could not be established"},
      {dropping.url(), -2147012866, "The connection with the server was terminated abnormally"},
  };
  // Each endpoint is tried with all three kinds: the raising call carries number, source and
  // description, the quiet one returns "", and the logged one returns 0 and writes the description
  // to the log.
  for (const Case& c : cases) {
    base::State().gs_WSDL = c.endpoint;
    auto e = ErrorOf([&] { client_->wsm_Excel_Setting_Save("C", "V", "D"); });
    EXPECT_EQ(e.number(), c.number) << c.endpoint;
    EXPECT_EQ(e.source(), "wsm_Excel_Setting_Save") << c.endpoint;
    EXPECT_EQ(e.description(), c.description) << c.endpoint;
    EXPECT_EQ(client_->wsm_Version(), "") << c.endpoint;
    EXPECT_EQ(client_->wsm_Report_Mail_Operation("S", "1", "m"), 0) << c.endpoint;
    // The log grows over the cases, so the line end is part of the search. Without it, "The URL is
    // invalid" would already be found in the first case's longer line about the empty endpoint.
    EXPECT_NE(LogText().find(std::string("[DLL] ") + c.description + "\r\n"), std::string::npos)
        << c.endpoint;
  }
  EXPECT_TRUE(boxes_.shown().empty());
  EXPECT_EQ(LogText().find(kPassword), std::string::npos);
}

TEST_F(ClientTest, ReceiveTimeOutFailsTheCall) {
  // The total is split evenly over resolving, connecting, sending and receiving, so 400 gives each
  // phase 100 ms. The server accepts the request but holds its answer, which leaves the receive
  // limit to end the call.
  auto client = ShortTimeoutClient(400);
  server_.HoldAnswers();
  auto e = ErrorOf([&] { client->wsm_Get_RstZipUnicode("select 1", "0", "0", ""); });
  EXPECT_EQ(e.number(), -2147012894);
  EXPECT_EQ(e.source(), "wsm_Get_RstZipUnicode");
  EXPECT_EQ(e.description(), "The operation timed out");
  EXPECT_EQ(client->wsm_Report_Delete_Excel_Temp("PK"), 0);
  EXPECT_NE(LogText().find("[DLL] The operation timed out\r\n"), std::string::npos);
  // Released only after the second call, which must time out as well.
  server_.Release();
}

TEST_F(ClientTest, AClientWhoseTransportCannotBeSetUpExistsAndItsCallsFail) {
  TransportOptions options;
  options.connect_timeout_ms = -1;  // not a time-out
  clsws_zuRPT_OC4J client(std::make_unique<CurlTransport>(options));
  // Checked before any call is made, so the line must come from the constructor, which logs the
  // failure instead of throwing.
  EXPECT_NE(LogText().find("[DLL] clsws_zuRPT_OC4J: the HTTP handle could not be configured\r\n"),
            std::string::npos)
      << LogText();

  auto e = ErrorOf([&] { client.wsm_Report_GetTime(); });
  EXPECT_EQ(e.number(), -2147012892);
  EXPECT_EQ(e.source(), "wsm_Report_GetTime");
  EXPECT_EQ(e.description(), "The HTTP client could not be created");
  EXPECT_EQ(client.wsm_Report_Mail_Operation("S", "1", "m"), 0);
  EXPECT_NE(LogText().find("[DLL] The HTTP client could not be created\r\n"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ClientTest, TheQuietAndLoggedKindsNeverRaiseWhateverFailsInside) {
  // Throws a plain std::runtime_error, not an AutomationError, to show what each kind does with an
  // exception it did not raise itself.
  class Throwing : public Transport {
   public:
    PostResult Post(const std::string&, const std::string&) override {
      throw std::runtime_error("transport broke");
    }
  };
  clsws_zuRPT_OC4J client(std::make_unique<Throwing>());
  EXPECT_EQ(client.wsm_Version(), "");
  EXPECT_EQ(LogText(), "") << "the quiet kind logs nothing";
  EXPECT_EQ(client.wsm_Report_Delete_Excel_Temp("PK"), 0);
  EXPECT_NE(LogText().find("[DLL] transport broke\r\n"), std::string::npos) << LogText();
  // ErrorOf catches only AutomationError, so EXPECT_THROW is used here: the exception leaves the
  // standard kind with its own type.
  EXPECT_THROW(client.wsm_Report_GetTime(), std::runtime_error) << "the standard kind raises";
}

// --- Answers -------------------------------------------------------------------

TEST_F(ClientTest, AnswersAreReadWhateverTheHttpStatus) {
  for (int status : {200, 500, 404}) {
    server_.Answer(status, ResponseEnvelope("<r><return>B64==</return></r>"));
    EXPECT_EQ(client_->wsm_Get_RstZipUnicode("select 1", "0", "0", ""), "B64==") << status;
  }
}

// Document order beats depth: "deep" sits four levels down but starts before the shallower
// "later". The text joins nested elements, entities, CDATA and character references, so a, b, c,
// &, <d>, A (&#x41;) and B (&#66;) give "abc&<d>AB". Spaces are kept, and an empty return is a
// valid "", unlike a missing one, which raises error 91.
TEST_F(ClientTest, ReturnIsTheFirstInDocumentOrderWithAllItsText) {
  struct Case {
    std::string inner;
    std::string expected;
  } cases[] = {
      {"<a><b><c><d><return>deep</return></d></c></b><return>later</return></a>", "deep"},
      {"<return>first</return><x><return>second</return></x>", "first"},
      {"<x><y/></x><z><return>after</return></z>", "after"},
      {"<return>a<b>b<c>c</c></b>&amp;<![CDATA[<d>]]>&#x41;&#66;</return>", "abc&<d>AB"},
      {"<return>  1 </return>", "  1 "},
      {"<return/>", ""},
      {"<faultcode>ignored</faultcode><return>kept</return>", "kept"},
  };
  for (const Case& c : cases) {
    server_.Answer(200, ResponseEnvelope(c.inner));
    EXPECT_EQ(client_->wsm_Get_GLRPT_Data("<q/>"), c.expected) << c.inner;
  }
}

TEST_F(ClientTest, OneConnectionServesEveryCallOfAClient) {
  server_.AnswerReturn("1");
  for (int i = 0; i < 5; ++i) client_->wsm_Report_ReOrder("ENGLISH");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  // A new connection would normally come from another client port, so five requests with a single
  // distinct port mean that the connection was reused.
  std::set<int> ports;
  for (const auto& r : requests) ports.insert(r.remote_port);
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(ClientTest, NothingSecretReachesAnErrorDescription) {
  // The answer lacks a return element, which makes the call raise; the description is then
  // searched for both the password and the SQL argument.
  server_.Answer(200, ResponseEnvelope("<none/>"));
  auto e = ErrorOf([&] { client_->wsm_Report_Run_PLSQL("secret-sql"); });
  EXPECT_EQ(e.description().find(kPassword), std::string::npos);
  EXPECT_EQ(e.description().find("secret-sql"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::webservice::testing
