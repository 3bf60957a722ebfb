// The service's operations other than the job outcomes, its credential check
// and its SOAP framing, against the running program.
#include "codec/payload.h"
#include "codec/rowset.h"
#include "tests/service/service_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <ctime>
#include <regex>
#include <string>

namespace tarvo::service_test {
namespace {

// Exercises the service's remaining operations over SOAP and compares the answers, and often the
// tables behind them, with the demo data the fixture starts with. Requests go out through the
// fixture's client, either as named arguments or as a raw envelope where the framing itself is
// under test. Zipped row sets are unpacked with the codec library, so those checks also depend on
// its reader. Many tests build on their own earlier steps, so the order of calls within a test
// matters. Expected counts and names come from the demo data and have to change along with it.
class OperationsTest : public ServiceTest {
 protected:
  void SetUp() override {
    testing::ReportServiceOptions options;
    // The reports, users, rights and terms that the tests name without inserting them come from
    // this demo data.
    options.demo = true;
    Start(options);
  }
  std::string Value(const std::string& sql) { return service().QueryValue(sql); }
  // Rows of a zipped row-set answer, one column joined by ','.
  std::string PayloadColumn(const SoapAnswer& a, const std::string& column) {
    // The text passes through Ok, is unzipped by fUnZip_Rst and is then loaded into the reader,
    // whose rows are followed by Next until it yields none.
    codec::RowSetReader reader;
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(reader.Load(codec::fUnZip_Rst(Ok(a))));
    std::string out;
    // A column that is absent shows as "<missing>", so it cannot pass for an empty value. A row
    // set without rows gives an empty string.
    for (auto row = reader.FirstRow(); row; row = row->Next())
      out += (out.empty() ? "" : ",") + row->Column(column).value_or("<missing>");
    return out;
  }
};

// --- Credentials -------------------------------------------------------------

TEST_F(OperationsTest, CredentialsAreCheckedBeforeAnythingRuns) {
  // A null password stands for the service's real one, so those rows differ from a good request
  // only in the user or its element. The last row adds a trailing space to test that the password
  // is compared exactly.
  struct Case {
    const char* user_element;
    const char* user;
    const char* password;
  } denied[] = {
      {"sUser_Code", "1", "wrong"}, {"sUser_Code", "2", nullptr},  // right password, wrong user
      {"sUser_Code", "", nullptr},  {"sUser_NO", "1", nullptr},  // wrong element for this operation
      {"sUser_Code", "1", ""},      {"sUser_Code", "1", "test-service-password "},
  };
  for (const auto& c : denied) {
    SoapAnswer a = client().CallAs(
        "Report_Mail_Operation", {{"sType", "3"}, {"sPK_NO", "101"}, {"sMessage", "OK"}},
        c.user_element, c.user, c.password ? c.password : service().password());
    ExpectFault(a, "soap:Client", "access denied");
    // The full text is compared as well, so the answer must not tell whether the user, the element
    // or the password was wrong.
    EXPECT_EQ(a.fault_string, "access denied");
  }
  // No credentials at all.
  ExpectFault(client().Call("Excel_Setting_Save", {{"sCode", "A"}, {"sValue", "1"}}, ""),
              "soap:Client", "access denied");
  // Every operation that carries credentials checks them, with its own user
  // element; a wrong password is refused before the arguments are looked at.
  const std::pair<const char*, const char*> guarded[] = {
      {"Get_RstZipUnicode", "sUser_Code"},
      {"Report_SaveUnicode", "sUser_Code"},
      {"Report_Field_Save", "sUser_Code"},
      {"Report_Import_SaveUnicode", "sUser_Code"},
      {"Report_LOC_SaveUnicode", "sUser_Code"},
      {"Report_Right_SaveUnicode", "sUser_Code"},
      {"Report_DeleteReports", "sUser_NO"},
      {"OutTime_Modify", "sUser_NO"},
      {"Charset_Save", "sUser_Code"},
      {"Report_Term_SaveUnicode", "sUser_Code"},
      {"Get_FinanceData", "sUser_Code"},
      {"Report_Run_PLSQL", "sUser_Code"},
      {"Report_Delete_Excel_Temp", "sUser_Code"},
      {"Report_Mail_Operation", "sUser_Code"},
      {"Excel_Setting_Save", "sUser_Code"},
  };
  for (const auto& [operation, user_element] : guarded) {
    // No arguments are sent. If an operation looked at its arguments first, it would complain
    // about a missing one instead of denying access.
    SoapAnswer a = client().CallAs(operation, {}, user_element, "1", "wrong");
    EXPECT_EQ(a.fault_string, "access denied") << operation;
  }
  // The denied requests above tried to mail job 101 and to save a setting. The job is still queued
  // and no setting exists, so neither took effect.
  EXPECT_EQ(Value("select count(*) from Excel_Param_Mas_Buffer where PK_NO = 101"), "1");
  EXPECT_EQ(Value("select count(*) from Excel_Service_Setting"), "0");
}

TEST_F(OperationsTest, TwoOperationsTakeTheUserAsSUserNo) {
  // The user and password are right here and only the element name differs, which is enough to be
  // refused.
  ExpectFault(client().Call("OutTime_Modify", {{"sPK_CODE", "101"}}, "sUser_Code"), "soap:Client",
              "access denied");
  EXPECT_EQ(Ok(client().Call("OutTime_Modify", {{"sPK_CODE", "101"}}, "sUser_NO")), "1");
  ExpectFault(
      client().Call("Report_DeleteReports",
                    {{"sReport_Code", "STOCK_LEVEL"}, {"sIsDetail", "False"}}, "sUser_Code"),
      "soap:Client", "access denied");
  // The rows for both languages are still there, so the refused delete removed nothing.
  EXPECT_EQ(Value("select count(*) from excel_report where report_code = 'STOCK_LEVEL'"), "2");
}

// Starts its own service instead of using the fixture, which always configures a
// password-protected demo service. Operations with credentials are closed while no password is
// configured, but Report_GetTime asks for none and still answers.
TEST(ServiceWithoutPasswordTest, RefusesOperationsWithCredentials) {
  testing::ReportServiceOptions options;
  options.password = "";
  testing::ReportServiceProcess service(options);
  SoapClient client(service.url(), "");
  SoapAnswer a = client.Call("Get_RstZipUnicode", {{"sSQL", "select 1"}});
  EXPECT_EQ(a.fault_code, "soap:Client");
  EXPECT_EQ(a.fault_string, "access denied: the service has no password configured");
  SoapAnswer time = client.Call("Report_GetTime", {}, "");
  EXPECT_TRUE(time.return_text.has_value()) << time.body;
}

// --- SOAP framing -------------------------------------------------------------

TEST_F(OperationsTest, MalformedRequestsAreClientFaults) {
  // The cases work inwards: no XML, no envelope, no operation, a foreign or absent namespace, an
  // unknown name. The last one leaves its operation element open and is also cut to at most 200
  // characters, so it cannot be well-formed.
  struct Case {
    std::string body;
    std::string part;
  } cases[] = {
      {"", "not well-formed XML"},
      {"<html><body>hello</body></html>", "not a SOAP 1.1 envelope"},
      {Envelope(""), "holds no operation element"},
      {Envelope("<q1:Version xmlns:q1='OtherService'></q1:Version>"),
       "is not in the namespace MyWebService"},
      {Envelope("<Version></Version>"), "is not in the namespace MyWebService"},
      {Envelope("<q1:No_Such_Operation xmlns:q1='MyWebService'></q1:No_Such_Operation>"),
       "unknown operation 'No_Such_Operation'"},
      {Envelope("<q1:Version xmlns:q1='MyWebService'>").substr(0, 200), "not well-formed XML"},
  };
  for (const auto& c : cases) ExpectFault(client().Post(c.body), "soap:Client", c.part);
}

TEST_F(OperationsTest, EnvelopesOfAnotherSoapVersionGetVersionMismatch) {
  // A complete and well-formed SOAP 1.2 request, so the namespace of the envelope is the only
  // thing left to object to.
  const std::string soap12 =
      "<?xml version='1.0' encoding='utf-8'?><env:Envelope "
      "xmlns:env='http://www.w3.org/2003/05/soap-envelope'><env:Body><q1:Version "
      "xmlns:q1='MyWebService'></q1:Version></env:Body></env:Envelope>";
  struct Case {
    std::string body;
    std::string part;
  } cases[] = {
      {soap12, "'http://www.w3.org/2003/05/soap-envelope'; this service speaks SOAP 1.1"},
      {"<soap:Envelope xmlns:soap='urn:other'><soap:Body/></soap:Envelope>", "'urn:other'"},
  };
  // An Envelope element in a foreign namespace gets its own fault code, unlike a root element that
  // is no envelope at all, which is a client fault in the test above.
  for (const auto& c : cases) {
    SoapAnswer answer = client().Post(c.body);
    ExpectFault(answer, "soap:VersionMismatch", c.part);
    // The fault itself is a SOAP 1.1 envelope.
    EXPECT_NE(answer.body.find("<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'"),
              std::string::npos)
        << answer.body;
  }
}

TEST_F(OperationsTest, HostileRequestsAreRefusedAndTheServiceGoesOn) {
  // Nesting far beyond what any request needs: refused, not walked.
  std::string deep;
  // As many elements are closed below as are opened here, so the text is well-formed and the
  // refusal must come from the limit of 64 levels, not from a syntax error.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  ExpectFault(client().Post(Envelope("<q1:Get_RstZipUnicode xmlns:q1='MyWebService'><sSQL>" + deep +
                                     "</sSQL></q1:Get_RstZipUnicode>")),
              "soap:Client", "nests its elements deeper than 64 levels");
  // Entities of a document type are not expanded.
  ExpectFault(
      client().Post("<?xml version='1.0'?><!DOCTYPE e [<!ENTITY x 'y'>]>" +
                    Envelope("<q1:Nope xmlns:q1='MyWebService'>&x;</q1:Nope>")
                        .substr(std::string("<?xml version='1.0' encoding='utf-8' ?>").size())),
      "soap:Client", "unknown operation 'Nope'");
  // A body beyond the size limit is refused before it is parsed (HTTP 413, or
  // the connection closed while it is still being sent).
  const std::string huge = Envelope("<q1:Version xmlns:q1='MyWebService'><x>" +
                                    std::string(17 << 20, 'a') + "</x></q1:Version>");
  // The filler alone is 17 << 20 = 17825792 bytes. Either ending is accepted here, the status or
  // the exception from a broken connection, so the proof that the service survived is the call
  // after this block.
  try {
    EXPECT_EQ(client().Post(huge).http_status, 413);
  } catch (const std::runtime_error&) {
  }
  // The same process has to answer an ordinary request after all of the refused ones.
  EXPECT_NE(Ok(client().Call("Version", {}, "")).find("tarvo_report_service"), std::string::npos);
}

TEST_F(OperationsTest, AnswerIsTheOperationResponseWithItsReturnText) {
  // Any prefix bound to the namespace is accepted; the answer uses q1.
  SoapAnswer a = client().Post(Envelope("<m:Version xmlns:m='MyWebService'/>"));
  EXPECT_EQ(a.http_status, 200);
  EXPECT_NE(a.body.find("<q1:VersionResponse xmlns:q1='MyWebService'><return xsi:type='xsd:string'>"
                        "tarvo_report_service "),
            std::string::npos)
      << a.body;
  // The end of the answer is checked apart from its start, because the text between them, after
  // the program name, is not fixed by this test.
  EXPECT_NE(a.body.find("</return></q1:VersionResponse></soap:Body></soap:Envelope>"),
            std::string::npos);
}

// --- Time ----------------------------------------------------------------------

TEST_F(OperationsTest, ReportGetTimeIsLocalTimeInTheQueryDateForm) {
  // The clock is read on both sides of the call, so the answer can be bounded however long the
  // request takes. This needs the test and the service to run in the same time zone.
  const std::time_t before = std::time(nullptr);
  std::string text = Ok(client().Call("Report_GetTime", {}, ""));
  const std::time_t after = std::time(nullptr);
  // Stops the test on a mismatch, since the time computed from such a text would mean nothing.
  ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
  std::tm tm{};
  ASSERT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
  // Lets mktime work out whether daylight saving time applies. With the zero from the
  // initialisation, a summer time would be read as standard time and come out an hour off.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // A second of slack on either side allows for the answer holding whole seconds only.
  EXPECT_GE(t, before - 1);
  EXPECT_LE(t, after + 1);
}

TEST_F(OperationsTest, OutTimeCheckComparesWithTheServiceClock) {
  // Takes the time from the service itself, so the result does not depend on how the test's own
  // clock is set.
  const std::string now = Ok(client().Call("Report_GetTime", {}, ""));
  EXPECT_EQ(Ok(client().Call("OutTime_Check", {{"p_Time", now}, {"p_Second", "60"}}, "")), "1");
  EXPECT_EQ(Ok(client().Call("OutTime_Check",
                             {{"p_Time", "2000-01-01 00:00:00"}, {"p_Second", "60"}}, "")),
            "0");
  // Input that cannot be read is a fault and not "0", which would look like a time that has run
  // out.
  ExpectFault(client().Call("OutTime_Check", {{"p_Time", "yesterday"}, {"p_Second", "60"}}, ""),
              "soap:Client", "p_Time 'yesterday' is not yyyy-MM-dd HH:mm:ss");
  ExpectFault(client().Call("OutTime_Check", {{"p_Time", now}, {"p_Second", "-5"}}, ""),
              "soap:Client", "p_Second '-5' is not a whole number");
}

// --- Settings and temporary data -----------------------------------------------

TEST_F(OperationsTest, ExcelSettingSaveStoresAndReplaces) {
  auto save = [&](const std::string& code, const std::string& value, const std::string& desc) {
    return client().Call("Excel_Setting_Save",
                         {{"sCode", code}, {"sValue", value}, {"sDescription", desc}});
  };
  EXPECT_EQ(
      Ok(save("MAIL_SOCKET_SERVER", "10.0.0.5", "Socket Server IP For Excel Report Mail System")),
      "1");
  EXPECT_EQ(Ok(save("MAIL_SOCKET_PORT", "9100", "Socket Server Port For Excel Report Mail System")),
            "1");
  // Saves a code that exists already, so both its value and its description must be replaced.
  EXPECT_EQ(Ok(save("MAIL_SOCKET_SERVER", "10.0.0.6", "moved")), "1");
  // The inner select sorts by code before group_concat joins the rows, which puts PORT ahead of
  // SERVER whatever order they were saved in.
  EXPECT_EQ(
      Value("select group_concat(SET_CODE || '=' || SET_VALUE || '/' || DESCRIPTION, ';') from "
            "(select * from Excel_Service_Setting order by SET_CODE)"),
      "MAIL_SOCKET_PORT=9100/Socket Server Port For Excel Report Mail System;"
      "MAIL_SOCKET_SERVER=10.0.0.6/moved");
  ExpectFault(save("", "x", "y"), "soap:Client", "sCode is empty");
  ExpectFault(client().Call("Excel_Setting_Save", {{"sValue", "x"}}), "soap:Client",
              "the argument sCode is missing");
  // Three good saves under two codes leave two rows, and the two faulty ones added nothing.
  EXPECT_EQ(Value("select count(*) from Excel_Service_Setting"), "2");
}

TEST_F(OperationsTest, RunPlsqlFillsAndDeleteExcelTempClearsTemporaryData) {
  auto run = [&](const std::string& code) {
    return client().Call(
        "Report_Run_PLSQL",
        {{"sXML", "<PROC><NAME>FILL_SALES_TEMP</NAME><PK_CODE>" + code + "</PK_CODE></PROC>"}});
  };
  // The count of inserted rows is the answer. Filling for B afterwards must leave the rows of A
  // alone, since PK_CODE keeps the two sets apart.
  EXPECT_EQ(Ok(run("A")), "4");  // one row per demo region
  EXPECT_EQ(Ok(run("B")), "4");
  EXPECT_EQ(Value("select group_concat(PK_CODE || COL1, ',') from (select * from Excel_Report_Temp "
                  "where PK_CODE = 'A' order by ROW_NO)"),
            "AEast,ANorth,ASouth,AWest");
  // Four rows are deleted but the answer is "1", so it is a sign of success and not a count.
  EXPECT_EQ(Ok(client().Call("Report_Delete_Excel_Temp", {{"sPK_CODE", "A"}})), "1");
  EXPECT_EQ(Value("select group_concat(distinct PK_CODE) from Excel_Report_Temp"), "B");
  // With an empty code the operation clears the rows of all codes, here the remaining ones of B.
  EXPECT_EQ(Ok(client().Call("Report_Delete_Excel_Temp", {{"sPK_CODE", ""}})), "1");
  EXPECT_EQ(Value("select count(*) from Excel_Report_Temp"), "0");

  ExpectFault(client().Call("Report_Run_PLSQL", {{"sXML", "<PROC><NAME>NOPE</NAME></PROC>"}}),
              "soap:Client", "unknown procedure 'NOPE'");
  // The elements after NAME are passed as parameters by name, so one the statement does not know
  // is refused instead of being ignored.
  ExpectFault(client().Call("Report_Run_PLSQL",
                            {{"sXML", "<PROC><NAME>FILL_SALES_TEMP</NAME><X>1</X></PROC>"}}),
              "soap:Client", "the statement has no parameter :X");
  ExpectFault(client().Call("Report_Run_PLSQL", {{"sXML", "<PROC>"}}), "soap:Client",
              "sXML is not well-formed XML");
  EXPECT_EQ(Value("select count(*) from Excel_Report_Temp"), "0");
}

// --- Lookups and rights ---------------------------------------------------------

TEST_F(OperationsTest, UserCheckVerifiesTheStoredPasswordHash) {
  // sodium_init returns 1 when the library is already initialised and -1 on failure, so any value
  // from 0 up is good.
  ASSERT_GE(sodium_init(), 0);
  // crypto_pwhash_STRBYTES includes the terminating zero, so the buffer can be joined to the SQL
  // text below as a C string.
  char hash[crypto_pwhash_STRBYTES];
  const std::string password = "s3cret & 'quoted'";
  // The smallest limits keep the hashing quick. They are stored inside the hash string, so the
  // service can verify it without knowing them.
  ASSERT_EQ(crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN),
            0);
  // Both users get the same hash, so "off" can differ from "ann" only through ACTIVE. The third
  // user has no hash at all.
  service().Execute(
      std::string("insert into Excel_User (USER_NAME, PASSWORD_HASH) values ('ann', '") + hash +
      "'), ('off', '" + hash + "');" +
      "update Excel_User set ACTIVE = 'N' where USER_NAME = 'off';"
      "insert into Excel_User (USER_NAME) values ('nohash');");
  // An unknown user, an inactive one, one without a hash and a wrong password are all answered
  // with the same "0", so a caller cannot tell them apart.
  struct Case {
    const char* user;
    std::string password;
    const char* expected;
  } cases[] = {
      {"ann", password, "1"}, {"ann", "s3cret", "0"}, {"ann", "", "0"},
      {"bob", password, "0"}, {"off", password, "0"}, {"nohash", "", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        Ok(client().Call("User_Check", {{"p_UserName", c.user}, {"p_PassWord", c.password}}, "")),
        c.expected)
        << c.user << " / " << c.password;
  }
}

TEST_F(OperationsTest, GetConstantFallsBackToTheDefault) {
  // The default is the same in all calls, so the answer "fallback" shows that no stored text was
  // found for that language and value.
  auto get = [&](const char* charset, const char* value) {
    return Ok(client().Call("Get_Constant",
                            {{"p_CharSet", charset},
                             {"p_Con_Code", "NEED_MAIL"},
                             {"p_Con_Value", value},
                             {"p_Con_Def", "fallback"}},
                            ""));
  };
  EXPECT_EQ(get("ENGLISH", "Y"), "Send by mail");
  EXPECT_EQ(get("FRENCH", "N"), "Ne pas envoyer");
  // Here the language has no text for a known value. In the next line the language is known and
  // the value is not.
  EXPECT_EQ(get("GERMAN", "Y"), "fallback");
  EXPECT_EQ(get("ENGLISH", "Q"), "fallback");
}

TEST_F(OperationsTest, RightsAnswerFromTheRightsTables) {
  // The answer is the level of the right and not a plain yes or no: "2" and "1" for stored rights,
  // "0" where there is none.
  auto report_right = [&](const char* user, const char* report) {
    return Ok(client().Call("GetReport_Right", {{"sUser_NO", user}, {"sReport_NO", report}}, ""));
  };
  EXPECT_EQ(report_right("1", "SALES_MONTHLY"), "2");
  EXPECT_EQ(report_right("7", "STOCK_LEVEL"), "1");
  EXPECT_EQ(report_right("7", "SALES_MONTHLY"), "0");
  EXPECT_EQ(Ok(client().Call("GetLOC_Right", {{"sUser_NO", "1"}}, "")), "2");
  EXPECT_EQ(Ok(client().Call("GetLOC_Right", {{"sUser_NO", "99"}}, "")), "0");
  // The module name is the same "x" in all calls, so the answers below can differ only by user,
  // module and location.
  auto geo = [&](const char* user, const char* module, const char* loc) {
    return Ok(client().Call("Report_GEORight",
                            {{"p_User_NO", user},
                             {"p_Module_NO", module},
                             {"p_Module_Name", "x"},
                             {"p_App_NO", "RPT"},
                             {"p_Loc_NO", loc}},
                            ""));
  };
  EXPECT_EQ(geo("1", "MAIL", "L09"), "1");  // a right without location holds everywhere
  EXPECT_EQ(geo("7", "STOCK", "L02"), "1");
  // User 7 holds the STOCK right for L02 but not for L01. The next line keeps L02 and changes the
  // module, so both parts must match.
  EXPECT_EQ(geo("7", "STOCK", "L01"), "0");
  EXPECT_EQ(geo("7", "MAIL", "L02"), "0");
}

TEST_F(OperationsTest, FinanceDataRunsTheReportQueryForUsersWithARight) {
  // sUser_NO is an argument naming the user whose report rights count. It is separate from the
  // credentials, which are checked first.
  auto finance = [&](const char* user, const char* report, const std::string& params) {
    return client().Call("Get_FinanceData", {{"sChar_Set", "ENGLISH"},
                                             {"sXML", params},
                                             {"sUser_NO", user},
                                             {"sReport_NO", report},
                                             {"sReport_Param", ""}});
  };
  EXPECT_EQ(PayloadColumn(finance("1", "STOCK_LEVEL", ""), "ITEM_CODE"),
            "G-200,G-201,W-100,W-101,Z-300");
  // The MONTH element supplies the query's parameter by name. The demo data holds three rows for
  // each of the four regions in that month, which makes twelve.
  EXPECT_EQ(PayloadColumn(finance("1", "SALES_MONTHLY", "<PARAMS><MONTH>2026-11</MONTH></PARAMS>"),
                          "REGION"),
            "East,East,East,North,North,North,South,South,South,West,West,West");
  // The month of the run before does not carry over to a run without one.
  EXPECT_EQ(PayloadColumn(finance("1", "SALES_MONTHLY", ""), "REGION"), "");
  // A month without sales still gives a row set that can be unpacked, only without rows.
  EXPECT_EQ(PayloadColumn(finance("1", "SALES_MONTHLY", "<PARAMS><MONTH>1999-01</MONTH></PARAMS>"),
                          "REGION"),
            "");
  ExpectFault(finance("7", "SALES_MONTHLY", ""), "soap:Client",
              "access denied: user 7 has no right on report SALES_MONTHLY");
  // A report that does not exist is denied like one without a right, so the rights are consulted
  // before the query is looked up.
  ExpectFault(finance("1", "NO_REPORT", ""), "soap:Client", "access denied");
}

TEST_F(OperationsTest, GlReportDataSelectsByOrganisationAndPeriod) {
  auto gl = [&](const std::string& xml) {
    return client().Call("Get_GLRPT_Data", {{"sXML", xml}}, "");
  };
  EXPECT_EQ(PayloadColumn(gl("<GLRPT><ORG_ID>ORG1</ORG_ID><PERIOD>2026-11</PERIOD></GLRPT>"),
                          "ACCOUNT_NAME"),
            "Cash,Sales");
  // An unknown organisation is a valid question with an empty answer, whereas leaving out PERIOD
  // below is a fault.
  EXPECT_EQ(PayloadColumn(gl("<GLRPT><ORG_ID>ORG9</ORG_ID><PERIOD>2026-11</PERIOD></GLRPT>"),
                          "ACCOUNT_NAME"),
            "");
  ExpectFault(gl("<GLRPT><ORG_ID>ORG1</ORG_ID></GLRPT>"), "soap:Client",
              "must hold the elements ORG_ID and PERIOD");
}

// --- Saves ------------------------------------------------------------------------

TEST_F(OperationsTest, ReportSaveInsertsAndUpdatesByKey) {
  // The second row writes its key columns in lower case, so column names must match regardless of
  // case. The first row is new and the second exists already, which covers insert and update in
  // one request.
  const std::string xml =
      "<rowset><row><REPORT_CODE>NEW</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET><REPORT_NAME>New "
      "&amp; shiny</REPORT_NAME></row>"
      "<row><report_code>STOCK_LEVEL</report_code><char_set>FRENCH</char_set><REPORT_NAME>Stocks</"
      "REPORT_NAME></row></rowset>";
  EXPECT_EQ(Ok(client().Call("Report_SaveUnicode", {{"sXML", xml}})), "2");
  // The row holds "&amp;" inside XML that is itself an argument, so it must be decoded exactly
  // once more than the envelope.
  EXPECT_EQ(Value("select REPORT_NAME from excel_report where report_code = 'NEW'"), "New & shiny");
  EXPECT_EQ(Value("select REPORT_NAME from excel_report where report_code = 'STOCK_LEVEL' and "
                  "char_set = 'FRENCH'"),
            "Stocks");
  // The demo data has two reports in two languages, four rows in all. NEW adds one and the French
  // STOCK_LEVEL is updated in place, which makes five.
  EXPECT_EQ(Value("select count(*) from excel_report"), "5");
}

TEST_F(OperationsTest, SaveWithABadRowSavesNothing) {
  // Keeps the keys and names of all reports, so the comparison at the end notices a changed row as
  // well as an added one.
  const std::string before =
      Value("select group_concat(report_code || char_set || REPORT_NAME) from excel_report");
  // In the first two cases row 1 is valid and row 2 is not. Row 1 must therefore be undone, or not
  // written until all rows have been checked.
  struct Case {
    std::string xml;
    std::string part;
  } cases[] = {
      {"<rowset><row><REPORT_CODE>A</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET></row>"
       "<row><REPORT_CODE>B</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET><EVIL>1</EVIL></row></rowset>",
       "row 2: unknown column 'EVIL' for excel_report"},
      {"<rowset><row><REPORT_CODE>A</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET></row>"
       "<row><REPORT_NAME>no key</REPORT_NAME></row></rowset>",
       "row 2: the key column 'report_code' is missing"},
      {"<rowset><item/></rowset>", "unexpected element 'item'"},
      {"<rowset><row>", "sXML is not well-formed XML"},
  };
  for (const auto& c : cases)
    ExpectFault(client().Call("Report_SaveUnicode", {{"sXML", c.xml}}), "soap:Client", c.part);
  EXPECT_EQ(Value("select group_concat(report_code || char_set || REPORT_NAME) from excel_report"),
            before);
}

TEST_F(OperationsTest, ImportTakesItsRowsAsMarkup) {
  // The envelope is written by hand because the rows must stand inside sXML as real child
  // elements, while the client's Call passes an argument as text.
  const std::string op =
      "<q1:Report_Import_SaveUnicode xmlns:q1='MyWebService'><sUser_Code "
      "xsi:type='xsd:string'>1</sUser_Code>"
      "<sPassword xsi:type='xsd:string'>" +
      service().password() +
      "</sPassword><sXML xsi:type='xsd:string'>"
      "<rowset><row><REPORT_CODE>IMP</REPORT_CODE><CHAR_SET>ENGLISH</"
      "CHAR_SET><REPORT_NAME>Imported</REPORT_NAME></row></rowset>"
      "</sXML></q1:Report_Import_SaveUnicode>";
  EXPECT_EQ(Ok(client().Post(Envelope(op))), "1");
  EXPECT_EQ(Value("select REPORT_NAME from excel_report where report_code = 'IMP'"), "Imported");
}

TEST_F(OperationsTest, TermSaveStampsModifyTime) {
  // Gives all rows the same old stamp, so that a later one marks a row written since.
  service().Execute("update excel_terms set modify_time = '2000-01-01 00:00:00'");
  const std::string xml =
      "<rowset><row><CHAR_SET>FRENCH</CHAR_SET><TERMS_NO>31</TERMS_NO><TERMS_NAME>Pas de "
      "réponse</TERMS_NAME></row>"
      "<row><CHAR_SET>GERMAN</CHAR_SET><TERMS_NO>31</TERMS_NO><TERMS_NAME>Keine "
      "Antwort</TERMS_NAME></row></rowset>";
  EXPECT_EQ(Ok(client().Call("Report_Term_SaveUnicode", {{"sXML", xml}})), "2");
  EXPECT_EQ(Value("select TERMS_NAME from excel_terms where CHAR_SET = 'FRENCH' and TERMS_NO = 31"),
            "Pas de réponse");
  // The stamps have a fixed width and run from year to second, so comparing them as text also
  // compares them in time. The two saved rows are the only newer ones.
  EXPECT_EQ(Value("select count(*) from excel_terms where modify_time > '2000-01-01 00:00:00'"),
            "2");
  // An update through SQL stamps the row as well.
  service().Execute(
      "update excel_terms set TERMS_NAME = 'x' where CHAR_SET = 'ENGLISH' and TERMS_NO = 32");
  // The two rows saved before plus the one just updated make three.
  EXPECT_EQ(Value("select count(*) from excel_terms where modify_time > '2000-01-01 00:00:00'"),
            "3");
}

TEST_F(OperationsTest, OtherSavesStoreTheirRows) {
  EXPECT_EQ(Ok(client().Call("Charset_Save",
                             {{"sXML", "<rowset><row><CHAR_SET>WELSH</CHAR_SET></row></rowset>"}})),
            "1");
  EXPECT_EQ(Value("select count(*) from excel_charset"), "14");
  EXPECT_EQ(
      Ok(client().Call("Report_Right_SaveUnicode",
                       {{"sXML",
                         "<rowset><row><USER_NO>7</USER_NO><REPORT_CODE>SALES_MONTHLY</REPORT_CODE>"
                         "<RIGHT_LEVEL>3</RIGHT_LEVEL></row></rowset>"}})),
      "1");
  // In the demo data user 7 has no right on this report, so the level "3" can only come from the
  // row just saved.
  EXPECT_EQ(Ok(client().Call("GetReport_Right",
                             {{"sUser_NO", "7"}, {"sReport_NO", "SALES_MONTHLY"}}, "")),
            "3");
  // A row set without rows is a valid request that saves nothing, so it is answered with the count
  // "0" and not with a fault.
  EXPECT_EQ(Ok(client().Call("Report_Right_SaveUnicode", {{"sXML", "<rowset/>"}})), "0");
  EXPECT_EQ(
      Ok(client().Call(
          "Report_LOC_SaveUnicode",
          {{"sXML", "<rowset><row><USER_NO>99</USER_NO><LOC_ID>L05</LOC_ID></row></rowset>"}})),
      "1");
  // User 99 has no location in the demo data and gets "0" there, so this answer shows that the
  // lookup sees the saved row.
  EXPECT_EQ(Ok(client().Call("GetLOC_Right", {{"sUser_NO", "99"}}, "")), "1");
  EXPECT_EQ(Ok(client().Call(
                "Report_Field_Save",
                {{"sXML",
                  "<rowset><row><REPORT_CODE>STOCK_LEVEL</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET>"
                  "<FIELD_NO>2</FIELD_NO><FIELD_CAPTION>Quantity on "
                  "hand</FIELD_CAPTION></row></rowset>"}})),
            "1");
  // The saved row did not mention FIELD_NAME, and the old ON_HAND is still there. An update must
  // touch only the columns it is given.
  EXPECT_EQ(
      Value("select FIELD_NAME || '/' || FIELD_CAPTION from Excel_Report_Field where REPORT_CODE = "
            "'STOCK_LEVEL' and FIELD_NO = 2"),
      "ON_HAND/Quantity on hand");
}

TEST_F(OperationsTest, ReOrderRenumbersOneLanguage) {
  // Sets the number by report code alone, so the English and the French row of a report start out
  // equal and a change to one language stands out.
  service().Execute(
      "update excel_report set SORT_NO = 50 where report_code = 'SALES_MONTHLY';"
      "update excel_report set SORT_NO = 7 where report_code = 'STOCK_LEVEL';");
  EXPECT_EQ(Ok(client().Call("Report_ReOrder", {{"pChar_Set", "ENGLISH"}}, "")), "1");
  // The order of the old numbers decides: in English STOCK_LEVEL with 7 becomes 1 and
  // SALES_MONTHLY with 50 becomes 2. The French rows keep 50 and 7.
  EXPECT_EQ(Value("select group_concat(report_code || char_set || SORT_NO, ',') from (select * "
                  "from excel_report order by PK_NO)"),
            "SALES_MONTHLYENGLISH2,SALES_MONTHLYFRENCH50,STOCK_LEVELENGLISH1,STOCK_LEVELFRENCH7");
  // A language without reports has nothing to renumber and is answered with "0".
  EXPECT_EQ(Ok(client().Call("Report_ReOrder", {{"pChar_Set", "THAI"}}, "")), "0");
}

TEST_F(OperationsTest, DeleteReportsWithAndWithoutDetail) {
  auto del = [&](const char* code, const char* detail) {
    return Ok(client().Call("Report_DeleteReports", {{"sReport_Code", code}, {"sIsDetail", detail}},
                            "sUser_NO"));
  };
  // Without detail only the report rows go, in both languages. The field rows counted below stay
  // behind.
  EXPECT_EQ(del("STOCK_LEVEL", "False"), "1");
  EXPECT_EQ(Value("select count(*) from excel_report where report_code = 'STOCK_LEVEL'"), "0");
  EXPECT_EQ(Value("select count(*) from Excel_Report_Field where REPORT_CODE = 'STOCK_LEVEL'"),
            "2");
  EXPECT_EQ(del("SALES_MONTHLY", "True"), "1");
  EXPECT_EQ(Value("select count(*) from Excel_Report_Field where REPORT_CODE = 'SALES_MONTHLY'"),
            "0");
  EXPECT_EQ(Value("select count(*) from Excel_Report_Right where REPORT_CODE = 'SALES_MONTHLY'"),
            "0");
  // The rights of STOCK_LEVEL survived its own deletion without detail, and the detailed deletion
  // of the other report must not reach them either.
  EXPECT_EQ(Value("select count(*) from Excel_Report_Right where REPORT_CODE = 'STOCK_LEVEL'"),
            "2");
  // The report is already gone, so deleting it again finds nothing and answers "0" instead of a
  // fault.
  EXPECT_EQ(del("SALES_MONTHLY", "True"), "0");
}

}  // namespace
}  // namespace tarvo::service_test
