// The component's own web-service client (clsws_zuRPT_OC4J) against the real
// service: every one of its 25 members is accepted and answers what the
// member's result conversion expects, and a fault reaches the caller as the
// client's error.
#include "automation/error.h"
#include "base/environment.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "codec/payload.h"
#include "codec/rowset.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tarvo/variant.h"
#include "tests/support/report_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace tarvo::service_test {
namespace {

// Starts a separate demo service for each test and points the component's global state at it, so
// rows saved or deleted in one test are not seen by the next.
class ComponentClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ReportServiceOptions options;
    options.demo = true;
    service_ = std::make_unique<testing::ReportServiceProcess>(options);
    // The reset comes before the assignments, which would otherwise be lost, and the service must
    // already be running because its address and password are copied from it.
    base::ResetState();
    base::State().gs_WSDL = service_->url();
    base::State().gs_Service_Password = service_->password();
    // Message boxes go to a recorder, so a test can assert that none was shown.
    environment_.emplace(base::Environment{.message_boxes = &boxes_});
  }
  // The replaced environment is undone before the state is reset; the service itself ends later,
  // when the fixture is destroyed.
  void TearDown() override {
    environment_.reset();
    base::ResetState();
  }
  // Asks the service process directly, without the client under test, so stored effects are
  // checked independently of its result conversions.
  std::string Value(const std::string& sql) { return service_->QueryValue(sql); }

  // Must outlive environment_, which holds a pointer to it; members are destroyed in reverse
  // order, so it stays declared first.
  base::RecordingMessageBoxes boxes_;
  std::optional<base::ScopedEnvironment> environment_;
  std::unique_ptr<testing::ReportServiceProcess> service_;
  clsws_zuRPT_OC4J client_;
};

// The calls build on one another: the mail outcomes recorded in the middle are read back as one
// history string, so their order and number matter.
TEST_F(ComponentClientTest, QueriesAndOutcomesTheEngineSends) {
  codec::RowSetReader reader;
  // The answer is a packed row set, unpacked by fUnZip_Rst before the reader can load it. The
  // condition skips row 101, which leaves 102 as the first match, and the comparison signs in the
  // SQL have to survive the XML request.
  ASSERT_TRUE(reader.Load(codec::fUnZip_Rst(client_.wsm_Get_RstZipUnicode(
      "select * from Excel_Param_Mas_Buffer where PK_NO > 101 and rownum <=1 order by PK_NO", "0",
      "0", ""))));
  // Checked with ASSERT because the next lines dereference the optional row.
  ASSERT_TRUE(reader.FirstRow().has_value());
  EXPECT_EQ(reader.FirstRow()->Column("PK_NO"), "102");
  EXPECT_EQ(reader.FirstRow()->Column("MAIL_CC"), "stock@example.com");

  // The characters the client escapes arrive as written.
  ASSERT_TRUE(reader.Load(codec::fUnZip_Rst(client_.wsm_Get_RstZipUnicode(
      "select MSG_BODY from Excel_Param_Mas_Buffer where MSG_BODY like '%&%' and 1 < 2 and 2 > 1",
      "0", "0", ""))));
  EXPECT_EQ(reader.FirstRow()->Column("MSG_BODY"), "Today's stock levels & reorder list.");

  // Outcome "4" is stored as FAILED and outcome "3" as MAILED, as the history below shows. The
  // angle brackets in the message must come back unchanged.
  EXPECT_EQ(client_.wsm_Report_Mail_Operation("4", "103", "mailbox <full>"), 1);
  EXPECT_EQ(client_.wsm_Report_Mail_Operation("3", "102", "OK"), 1);
  // Repeating the same outcome for 102 gives 0 and must not add a second history row.
  EXPECT_EQ(client_.wsm_Report_Mail_Operation("3", "102", "OK"), 0);
  EXPECT_EQ(client_.wsm_Report_Mail_Operation("0", "30", ""), 1);
  // The same operation with an empty key gives 0, where key "30" gave 1.
  EXPECT_EQ(client_.wsm_Report_Mail_Operation("0", "", ""), 0);
  // Each history row is joined as key, outcome and message, so 102 with MAILED and OK reads
  // "102MAILEDOK". Only the two accepted outcomes appear.
  EXPECT_EQ(
      Value("select group_concat(PK_NO || OUTCOME || OUTCOME_MESSAGE) from Excel_Mail_History"),
      "103FAILEDmailbox <full>,102MAILEDOK");
  // An empty key is accepted and still counts as success.
  EXPECT_EQ(client_.wsm_Report_Delete_Excel_Temp(""), 1);
  EXPECT_EQ(client_.wsm_Excel_Setting_Save("MAIL_SOCKET_PORT", "9100",
                                           "Socket Server Port For Excel Report Mail System"),
            1);
  EXPECT_EQ(
      Value("select SET_VALUE from Excel_Service_Setting where SET_CODE = 'MAIL_SOCKET_PORT'"),
      "9100");
  EXPECT_TRUE(std::regex_match(client_.wsm_Report_GetTime(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(boxes_.shown().empty());
}

// The SQL carries 1,500,000 characters but asks only for their length, so the small answer
// "1500000" proves that the whole text arrived.
TEST_F(ComponentClientTest, LargeRequestBodiesArrive) {
  // Large bodies make libcurl ask "Expect: 100-continue" first.
  const std::string text(1500000, 'x');
  codec::RowSetReader reader;
  ASSERT_TRUE(reader.Load(codec::fUnZip_Rst(
      client_.wsm_Get_RstZipUnicode("select length('" + text + "') as N", "0", "0", ""))));
  EXPECT_EQ(reader.FirstRow()->Column("N"), "1500000");
}

// The steps share one service and depend on their order: report C1 is saved, given a field and a
// right, read back and then deleted. A call moved across the deletion would meet different data.
TEST_F(ComponentClientTest, EveryOtherMemberIsAnswered) {
  EXPECT_EQ(client_.wsm_User_Check("nobody", "x"), 0);
  // The stored text must win over the last argument, "d", passed as the default.
  EXPECT_EQ(client_.wsm_Get_Constant("ENGLISH", "NEED_MAIL", "Y", "d"), "Send by mail");
  codec::RowSetReader reader;
  ASSERT_TRUE(reader.Load(codec::fUnZip_Rst(
      client_.wsm_Get_GLRPT_Data("<GLRPT><ORG_ID>ORG1</ORG_ID><PERIOD>2026-12</PERIOD></GLRPT>"))));
  EXPECT_EQ(reader.FirstRow()->Column("DEBIT"), "9000.0");
  const std::string row =
      "<rowset><row><REPORT_CODE>C1</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET></row></rowset>";
  EXPECT_EQ(client_.wsm_Report_SaveUnicode(row), 1);
  EXPECT_EQ(
      client_.wsm_Report_Import_SaveUnicode(
          "<rowset><row><REPORT_CODE>C2</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET></row></rowset>"),
      1);
  EXPECT_EQ(client_.wsm_Report_Field_Save(
                "<rowset><row><REPORT_CODE>C1</REPORT_CODE><CHAR_SET>ENGLISH</CHAR_SET>"
                "<FIELD_NO>1</FIELD_NO></row></rowset>"),
            1);
  EXPECT_EQ(client_.wsm_Report_LOC_SaveUnicode(
                "<rowset><row><USER_NO>5</USER_NO><LOC_ID>L1</LOC_ID></row></rowset>"),
            1);
  EXPECT_EQ(client_.wsm_Report_Right_SaveUnicode(
                "<rowset><row><USER_NO>5</USER_NO><REPORT_CODE>C1</REPORT_CODE>"
                "<RIGHT_LEVEL>4</RIGHT_LEVEL></row></rowset>"),
            1);
  // Reads back the level 4 saved for user 5 on C1 just above.
  EXPECT_EQ(client_.wsm_GetReport_Right("5", "C1"), 4);
  EXPECT_EQ(client_.wsm_GetLOC_Right("5"), 1);
  EXPECT_EQ(client_.wsm_Report_ReOrder("ENGLISH"), 1);
  // ENGLISH has the reports saved above; THAI has none saved in this test and gives 0.
  EXPECT_EQ(client_.wsm_Report_ReOrder("THAI"), 0);
  // With a true flag the deletion also removes the report's rights, which the count on the next
  // line confirms. The second deletion of C1 then gives 0.
  EXPECT_EQ(client_.wsm_Report_DeleteReports("C1", automation::Variant::Bool(true)), 1);
  EXPECT_EQ(Value("select count(*) from Excel_Report_Right where REPORT_CODE = 'C1'"), "0");
  EXPECT_EQ(client_.wsm_Report_DeleteReports("C1", automation::Variant::Bool(false)), 0);
  // The time comes from the service itself, so the 60-second limit does not depend on the test
  // machine's clock format or zone. A time in the year 2000 is far beyond the limit and gives -1.
  EXPECT_EQ(client_.wsm_OutTime_Check(client_.wsm_Report_GetTime(), "60"), 1);
  EXPECT_EQ(client_.wsm_OutTime_Check("2000-01-01 00:00:00", "60"), -1);
  EXPECT_EQ(client_.wsm_OutTime_Modify("104"), 1);
  EXPECT_EQ(client_.wsm_OutTime_Modify("9999"), -1);
  EXPECT_EQ(client_.wsm_Report_GEORight("1", "MAIL", "Report mail", "RPT", "L01"), 1);
  // Differs from the call above only in the user number, so the refusal is down to user 7.
  EXPECT_EQ(client_.wsm_Report_GEORight("7", "MAIL", "Report mail", "RPT", "L01"), -1);
  // Saved before the term below, which belongs to this character set.
  EXPECT_EQ(client_.wsm_Charset_Save("<rowset><row><CHAR_SET>WELSH</CHAR_SET></row></rowset>"), 1);
  EXPECT_EQ(client_.wsm_Report_Term_SaveUnicode(
                "<rowset><row><CHAR_SET>WELSH</CHAR_SET><TERMS_NO>31</TERMS_NO>"
                "<TERMS_NAME>Dim ateb</TERMS_NAME></row></rowset>"),
            1);
  ASSERT_TRUE(reader.Load(
      codec::fUnZip_Rst(client_.wsm_Get_FinanceData("ENGLISH", "", "1", "STOCK_LEVEL", ""))));
  EXPECT_EQ(reader.FirstRow()->Column("ITEM_CODE"), "G-200");
  // A search limited to position 0 tests the prefix only, leaving the version number after it free
  // to change.
  EXPECT_EQ(client_.wsm_Version().rfind("tarvo_report_service ", 0), 0u);
  // This member answers text, so the result is compared with "4" and not with a number.
  EXPECT_EQ(
      client_.wsm_Report_Run_PLSQL("<PROC><NAME>FILL_SALES_TEMP</NAME><PK_CODE>K</PK_CODE></PROC>"),
      "4");
  EXPECT_TRUE(boxes_.shown().empty());
}

// Covers both ways an error can end: most calls here raise it to the caller, while the mail
// operation turns it into 0.
TEST_F(ComponentClientTest, FaultsReachTheCallerAsTheClientsError) {
  try {
    client_.wsm_Get_RstZipUnicode("delete from Excel_Param_Mas_Buffer", "0", "0", "");
    // Reached only if no error was raised; it records the failure and leaves the test, so the
    // later steps do not run on a wrong footing.
    FAIL() << "a refused query must raise the client's error";
  } catch (const automation::AutomationError& e) {
    EXPECT_EQ(e.number(), -2147221504);
    EXPECT_EQ(e.source(), "wsm_Get_RstZipUnicode");
    EXPECT_EQ(e.description(), "query refused: only SELECT statements are accepted");
  }
  // Only the client's copy changes; the service keeps the password it was started with, so the
  // next call is refused.
  base::State().gs_Service_Password = "wrong";
  try {
    client_.wsm_Excel_Setting_Save("A", "1", "");
    FAIL() << "bad credentials must raise the client's error";
  } catch (const automation::AutomationError& e) {
    EXPECT_EQ(e.source(), "wsm_Excel_Setting_Save");
    EXPECT_EQ(e.description(), "access denied");
  }
  // The logged members give 0 instead.
  EXPECT_EQ(client_.wsm_Report_Mail_Operation("3", "101", "OK"), 0);
  // The row for 101 is still waiting, so the refused call changed nothing in the service.
  EXPECT_EQ(Value("select count(*) from Excel_Param_Mas_Buffer where PK_NO = 101"), "1");
}

}  // namespace
}  // namespace tarvo::service_test
