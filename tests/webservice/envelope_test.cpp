// Request envelopes and headers as the service receives them, byte for byte.
#include "webservice/envelope.h"

#include "client_fixture.h"
#include "tarvo/variant.h"
#include "webservice/operations.h"
#include "webservice/xml_document.h"

#include <algorithm>
#include <functional>

namespace tarvo::webservice::testing {
namespace {

// Everything up to and including the opening Body tag, which does not vary between operations.
// Attribute quotes and spacing count, since bodies are compared as whole strings.
const std::string kHead =
    "<?xml version='1.0' encoding='utf-8' ?>"
    "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
    "xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/' "
    "xmlns:tns='http://tarvo.invalid/zu_RPT_Excel.wsdl' "
    "xmlns:types='http://tarvo.invalid/zu_RPT_Excel.wsdl/encodedTypes' "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema'>"
    "<soap:Body soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'>";

// Wraps finished argument elements in the operation element. Only that element carries the q1
// prefix; with op "Version" and no inner text it gives an opening and a closing q1:Version tag,
// not a self-closing one.
std::string Envelope(const std::string& op, const std::string& inner) {
  return kHead + "<q1:" + op + " xmlns:q1='MyWebService'>" + inner + "</q1:" + op +
         "></soap:Body></soap:Envelope>";
}

// Writes one argument element. The value goes in as it stands, so expectations must pass text that
// is already escaped, such as "a&amp;b" for the argument "a&b".
std::string S(const std::string& name, const std::string& value) {
  return "<" + name + " xsi:type='xsd:string'>" + value + "</" + name + ">";
}

// The two credential kinds differ only in the name of the user element, sUser_Code or sUser_NO;
// user and password values are the same, and both come before the member's own arguments.
const std::string kUserCode = S("sUser_Code", "1") + S("sPassword", "s3cret-pw");
const std::string kUserNo = S("sUser_NO", "1") + S("sPassword", "s3cret-pw");

using EnvelopeTest = ClientTest;

// The expected body is spelled out in full without the helpers above, so a mistake in them cannot
// hide here. It also shows that double quotes are escaped while apostrophes stay.
TEST_F(EnvelopeTest, RepresentativeMemberIsWrittenExactly) {
  client_->wsm_Get_RstZipUnicode("select * from t where a < 1 & b > \"x\" and c = 'y'", "0", "0",
                                 "");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "<?xml version='1.0' encoding='utf-8' ?><soap:Envelope "
            "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
            "xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/' "
            "xmlns:tns='http://tarvo.invalid/zu_RPT_Excel.wsdl' "
            "xmlns:types='http://tarvo.invalid/zu_RPT_Excel.wsdl/encodedTypes' "
            "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
            "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body "
            "soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'><q1:Get_RstZipUnicode "
            "xmlns:q1='MyWebService'><sUser_Code xsi:type='xsd:string'>1</sUser_Code><sPassword "
            "xsi:type='xsd:string'>s3cret-pw</sPassword><sSQL xsi:type='xsd:string'>select * from "
            "t where a &lt; 1 &amp; b &gt; &quot;x&quot; and c = 'y'</sSQL><sUser_NO "
            "xsi:type='xsd:string'>0</sUser_NO><sReport_NO xsi:type='xsd:string'>0</"
            "sReport_NO><sReport_Param xsi:type='xsd:string'></sReport_Param></"
            "q1:Get_RstZipUnicode></soap:Body></soap:Envelope>");
}

// One client call and the exact body it must send; the name is printed when the comparison fails.
struct EnvelopeCase {
  const char* name;
  std::function<void(clsws_zuRPT_OC4J&)> call;
  std::string expected;
};

// Each case makes one call and compares the last recorded body, so the table can grow without
// touching the loop. The answer "1" suits both the numeric and the text members.
TEST_F(EnvelopeTest, EachCredentialKindEscapingAndArgumentShape) {
  server_.AnswerReturn("1");
  // Escaping belongs to the argument, not to the member: in Report_Import_SaveUnicode the markup
  // is sent raw and becomes elements, while Get_FinanceData escapes its sXML. A variant is written
  // as text, so true becomes "True" and an empty variant an empty element.
  const EnvelopeCase cases[] = {
      {"no credentials, escaped", [](auto& c) { c.wsm_User_Check("a&b", "<p'w>"); },
       Envelope("User_Check", S("p_UserName", "a&amp;b") + S("p_PassWord", "&lt;p'w&gt;"))},
      {"U credentials, optional arguments omitted", [](auto& c) { c.wsm_Get_RstZipUnicode("x"); },
       Envelope("Get_RstZipUnicode", kUserCode + S("sSQL", "x") + S("sUser_NO", "") +
                                         S("sReport_NO", "") + S("sReport_Param", ""))},
      {"U credentials, raw and escaped mixed",
       [](auto& c) { c.wsm_Get_FinanceData("ENGLISH", "<a/>", "7", "8", "p\"q"); },
       Envelope("Get_FinanceData", kUserCode + S("sChar_Set", "ENGLISH") + S("sXML", "&lt;a/&gt;") +
                                       S("sUser_NO", "7") + S("sReport_NO", "8") +
                                       S("sReport_Param", "p&quot;q"))},
      {"N credentials, escaped", [](auto& c) { c.wsm_OutTime_Modify("PK&1"); },
       Envelope("OutTime_Modify", kUserNo + S("sPK_CODE", "PK&amp;1"))},
      {"N credentials, variant boolean",
       [](auto& c) { c.wsm_Report_DeleteReports("R1", automation::Variant::Bool(true)); },
       Envelope("Report_DeleteReports",
                kUserNo + S("sReport_Code", "R1") + S("sIsDetail", "True"))},
      {"N credentials, variant number",
       [](auto& c) { c.wsm_Report_DeleteReports("R2", automation::Variant::I4(0)); },
       Envelope("Report_DeleteReports", kUserNo + S("sReport_Code", "R2") + S("sIsDetail", "0"))},
      {"N credentials, variant empty",
       [](auto& c) { c.wsm_Report_DeleteReports("R3", automation::Variant()); },
       Envelope("Report_DeleteReports", kUserNo + S("sReport_Code", "R3") + S("sIsDetail", ""))},
      {"empty operation element", [](auto& c) { c.wsm_Version(); }, Envelope("Version", "")},
      {"empty operation element, standard kind", [](auto& c) { c.wsm_Report_GetTime(); },
       Envelope("Report_GetTime", "")},
      {"raw markup becomes child elements",
       [](auto& c) { c.wsm_Report_Import_SaveUnicode("<rows><row a='1'>x &amp; y</row></rows>"); },
       Envelope("Report_Import_SaveUnicode",
                kUserCode + S("sXML", "<rows><row a='1'>x &amp; y</row></rows>"))},
      {"raw user numbers", [](auto& c) { c.wsm_GetReport_Right("12", "34"); },
       Envelope("GetReport_Right", S("sUser_NO", "12") + S("sReport_NO", "34"))},
      {"five arguments, raw and escaped",
       [](auto& c) { c.wsm_Report_GEORight("1", "2", "M&N", "3", "4"); },
       Envelope("Report_GEORight", S("p_User_NO", "1") + S("p_Module_NO", "2") +
                                       S("p_Module_Name", "M&amp;N") + S("p_App_NO", "3") +
                                       S("p_Loc_NO", "4"))},
      {"by-reference arguments, escaped",
       [](auto& c) { c.wsm_Report_Mail_Operation("S", "9", "sent <ok>"); },
       Envelope("Report_Mail_Operation",
                kUserCode + S("sType", "S") + S("sPK_NO", "9") + S("sMessage", "sent &lt;ok&gt;"))},
      {"settings push",
       [](auto& c) { c.wsm_Excel_Setting_Save("MAIL_SOCKET_PORT", "5001", "port"); },
       Envelope("Excel_Setting_Save", kUserCode + S("sCode", "MAIL_SOCKET_PORT") +
                                          S("sValue", "5001") + S("sDescription", "port"))},
  };
  std::size_t seen = 0;
  for (const EnvelopeCase& c : cases) {
    c.call(*client_);
    auto requests = server_.requests();
    // Exactly one new request per call; a retry or an extra request would otherwise go unnoticed,
    // and with none sent the check below would read the previous case's body.
    ASSERT_EQ(requests.size(), seen + 1) << c.name;
    EXPECT_EQ(requests.back().body, c.expected) << c.name;
    seen = requests.size();
  }
  EXPECT_TRUE(boxes_.shown().empty());
}

// Sends a small and a 2 MiB body and expects the same headers for both, so a header that appears
// only with size is caught.
TEST_F(EnvelopeTest, OnlyTheSoapHeadersAreSentEvenForALargeBody) {
  // Above 1 MiB libcurl would ask for 100-continue unless told not to.
  const std::string big(2 * 1024 * 1024, 'x');
  for (const std::string& sql : {std::string("select 1"), big}) {
    client_->wsm_Get_RstZipUnicode(sql, "0", "0", "");
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/zu_RPT_Excel");
    std::vector<std::pair<std::string, std::string>> others;
    for (const auto& h : r.headers) {
      // These two depend on the port and the body size. Every other header must be in the expected
      // list, so defaults such as User-Agent, Accept or Expect would fail the test.
      if (h.first == "Host" || h.first == "Content-Length") continue;
      others.push_back(h);
    }
    // Sorted by name, so the order in which the server hands over the headers does not matter.
    std::sort(others.begin(), others.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"accept-language", "utf-8"}, {"content-type", "text/xml; charset=utf-8"}};
    EXPECT_EQ(others, expected) << "body of " << r.body.size() << " bytes";
  }
  // The large text must arrive whole, not only with the right headers.
  EXPECT_NE(requests[1].body.find(big), std::string::npos);
}

// The variable wins over the password in the state whenever it is set, even when set to nothing:
// "" sends an empty password, and only an unset variable falls back to "s3cret-pw".
TEST_F(EnvelopeTest, PasswordComesFromTheEnvironmentWhenSetAndIsEscaped) {
  struct Case {
    const char* env;  // nullptr: not set
    std::string sent;
  } cases[] = {
      {nullptr, "s3cret-pw"},
      {"from-env", "from-env"},
      {"", ""},
      {"a&b<c>'", "a&amp;b&lt;c&gt;'"},
  };
  for (const Case& c : cases) {
    if (c.env) {
      ::setenv("TARVO_SERVICE_PASSWORD", c.env, 1);
    } else {
      ::unsetenv("TARVO_SERVICE_PASSWORD");
    }
    // Any member that sends credentials would do; the password is looked up again for each call,
    // so the same client picks up each change.
    client_->wsm_Report_Run_PLSQL("begin null; end;");
    // c.sent is the escaped form expected in the envelope: "<" and "&" are replaced, the
    // apostrophe is not.
    EXPECT_EQ(server_.requests().back().body,
              Envelope("Report_Run_PLSQL", S("sUser_Code", "1") + S("sPassword", c.sent) +
                                               S("sXML", "begin null; end;")))
        << (c.env ? c.env : "(unset)");
  }
}

// The client skips parsing envelopes that are well-formed by construction; that
// must never let a malformed one through.
TEST(EnvelopeCheckTest, WellFormedByConstructionOnlyWhereAParserAgrees) {
  // The values mix harmless text, markup, broken markup, and characters XML 1.0 forbids. The one
  // with a NUL needs its explicit length, since a plain literal would end after "a".
  const std::string values[] = {
      "",
      "0",
      "select * from t where a = 'x'",
      "a<b",
      "a&b",
      "a&amp;b",
      "]]>",
      "a]b",
      "x>y",
      "\"q\"",
      "\t\r\n",
      "\x01",
      std::string("a\0b", 3),
      "\x7f",
      "\xC3\xA9\xE4\xB8\xAD",
      "<a/>",
      "<?xml version='1.0'?><a/>",
      "<p:a/>",
      "&#0;",
  };
  // The second needs escaping; the third holds a control character that no escaping makes legal in
  // XML 1.0.
  const std::string passwords[] = {"pw", "p&w<", "p\x1bw"};
  // Tries every operation with every value and password. An operation added to kOperations is
  // covered without a change here.
  for (const Operation& op : kOperations) {
    for (const std::string& value : values) {
      for (const std::string& password : passwords) {
        // The same value fills all of the operation's arguments, so both raw and escaped ones meet
        // it.
        const std::vector<std::string_view> args(op.argument_count, value);
        const bool by_construction = WellFormedByConstruction(op, args, password);
        pugi::xml_document doc;
        const bool parsed = LoadWellFormed(doc, BuildEnvelope(op, args, password));
        // Checked in one direction only. Saying no for a well-formed envelope merely costs a
        // parse, but saying yes for a malformed one would let it be sent.
        if (by_construction) {
          EXPECT_TRUE(parsed) << op.method << " with \"" << value << "\"";
        }
        // Values without these characters must be accepted, or the shortcut could stop working
        // unnoticed: "x>y" has to pass, while "a]b" may be left to the parser. The explicit length
        // keeps the NUL in the set.
        const bool plain =
            value.find_first_of(std::string("<&]\x01\x7f\0", 7)) == std::string::npos;
        if (plain && password == "pw") {
          EXPECT_TRUE(by_construction) << op.method << " with \"" << value << "\"";
        }
      }
    }
  }
}

// The client is not rebuilt between the two calls, so one request at each server proves that the
// address is not kept from the first call.
TEST_F(EnvelopeTest, EndpointIsReadAtEveryCall) {
  RecordingServer other;
  client_->wsm_Version();
  base::State().gs_WSDL = other.url();
  client_->wsm_Version();
  client_.reset();  // lets `other` close its kept-alive connection at once
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(other.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvo::webservice::testing
