// The report object against the real report service on loopback and the
// scripted spreadsheet: initialisation, settings, the job fetch with its
// queries and log lines, the report run, destruction, outcomes and lookups.
#include "base/environment.h"
#include "base/process_state.h"
#include "codec/payload.h"
#include "engine/excel_session.h"
#include "engine/globals.h"
#include "excel/factory.h"
#include "no_display.h"
#include "service_fixture.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/Czu_Excel_Report.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace tarvo::engine::testing {
namespace {

using automation::Variant;

// Index of the first log line equal to `line`, or -1.
int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// Compares whole recorded lines, so the arguments have to be given too: "Open" alone does not
// match an Open with its file name.
bool Contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// --- Initialisation and settings (no service needed) -------------------------

class InitTest : public EngineTest {
 protected:
  // Removes the password variable, so that a value from the surrounding environment cannot
  // override a stored one, and copies the model database into the folder. fInit is left to each
  // test, because some have to store settings before it runs.
  void SetUp() override {
    EngineTest::SetUp();
    unsetenv(base::kServicePasswordEnv);
    std::filesystem::copy_file(TARVO_MODEL_DB, folder_ + "tarvo_Excel_Report_Model.mdb");
  }
  // Stores settings in the install folder's database before fInit runs.
  void Save(const std::string& code, const std::string& value) {
    UseFolder();
    ASSERT_TRUE(store::fSave_Setting(code, value));
  }
};

// root_ is the same folder without the slash: the first call adds one, and the second does not
// double the one already there.
TEST_F(InitTest, InstallFolderGetsExactlyOneTrailingSlash) {
  Czu_Excel_Report report;
  EXPECT_EQ(report.fInit(root_), 1);
  EXPECT_EQ(base::State().install_folder, folder_);
  EXPECT_EQ(report.fInit(folder_), 1);
  EXPECT_EQ(base::State().install_folder, folder_);
  EXPECT_NE(base::State().go_WebService, nullptr);
}

TEST_F(InitTest, EmptyInstallFolderIsTheFolderOfTheComponentFile) {
  // Linked statically here, the component's file is this test program.
  const std::string expected =
      std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  const auto folder = LibraryFolder();
  ASSERT_TRUE(folder.ok()) << folder.status().message();
  // Compared before fInit is called, so a wrong folder ends the test here instead of letting fInit
  // work in it.
  ASSERT_EQ(*folder, expected);
  Czu_Excel_Report report;
  EXPECT_EQ(report.fInit(""), 1);
  EXPECT_EQ(base::State().install_folder, expected);
}

// Blanks are trimmed at the ends only, so " TRAD CHINESE" keeps its inner blank. A stored empty
// text, a text of blanks and a missing setting all give ENGLISH.
TEST_F(InitTest, CharSetIsTrimmedAndDefaultsToEnglish) {
  const struct {
    const char* stored;  // nullptr: not stored at all
    const char* expected;
  } cases[] = {{"  JAPAN  ", "JAPAN"}, {"CHINESE", "CHINESE"}, {"", "ENGLISH"},
               {"    ", "ENGLISH"},    {nullptr, "ENGLISH"},   {" TRAD CHINESE", "TRAD CHINESE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    // Each round needs a new database, or the missing case would find the value of the round
    // before. The connection is closed first because on Linux an open one would go on using the
    // removed file.
    store::CloseDB();
    std::filesystem::remove(folder_ + "tarvo_Excel_Report.mdb");
    if (c.stored) Save("CHAR_SET", c.stored);
    Czu_Excel_Report report;
    ASSERT_EQ(report.fInit(folder_), 1);
    EXPECT_EQ(base::State().gs_Char_Set, c.expected);
    EXPECT_EQ(base::State().gs_Terms_Char_Set, c.expected);
  }
}

TEST_F(InitTest, LoadsProcessWideSettingsAndThePasswordWithItsOverride) {
  Save("WSDL", "http://127.0.0.1:1/first");
  Save("MAIL_SOCKET_SERVER", "10.0.0.5");
  Save("MAIL_SOCKET_PORT", "7001");
  Save("MODEL_PATH", "/models/");
  Save("SERVICE_PASSWORD", "stored-secret");
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  EXPECT_EQ(base::State().gs_WSDL, "http://127.0.0.1:1/first");
  EXPECT_EQ(base::State().gs_Socket_Server, "10.0.0.5");
  EXPECT_EQ(base::State().gs_Socket_Port, "7001");
  EXPECT_EQ(base::State().gs_Model_Path, "/models/");
  EXPECT_EQ(base::State().gs_Service_Password, "stored-secret");

  // fInit looks at the variable on each call, and its value wins over the password stored in the
  // database.
  setenv(base::kServicePasswordEnv, "env-secret", 1);
  ASSERT_EQ(report.fInit(folder_), 1);
  unsetenv(base::kServicePasswordEnv);
  EXPECT_EQ(base::State().gs_Service_Password, "env-secret");
}

TEST_F(InitTest, TwoInitsInARowLeaveOneFreshClient) {
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  // A weak pointer watches the client without owning it; a shared copy would keep the client alive
  // and make the expiry check below fail.
  std::weak_ptr<clsws_zuRPT_OC4J> first = base::State().go_WebService;
  ASSERT_EQ(report.fInit(folder_), 1);
  EXPECT_TRUE(first.expired()) << "the first client was released";
  EXPECT_NE(base::State().go_WebService, nullptr);
}

// The eight fields that identify the job and its user are emptied, while MAIL_TO and
// ATTACHMENT_FLG keep the previous job's values. After fInit the record can therefore hold a mix,
// and an empty PK_NO is the sign that no job is loaded.
TEST_F(InitTest, InitClearsTheJobIdentityButKeepsTheRestOfTheRecord) {
  UseFolder();
  base::JobRecord& job = base::State().job;
  job.PK_NO = "9";
  job.USER_ID = job.USER_NAME = job.NAME = job.ORG_ID = job.ORG_NAME = job.LOC_ID = job.LOC_NAME =
      "x";
  job.MAIL_TO = "kept@example.org";
  job.ATTACHMENT_FLG = "Y";
  base::State().gs_Model_Path = "stays until reloaded";
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  for (const std::string* field : {&job.PK_NO, &job.USER_ID, &job.USER_NAME, &job.NAME, &job.ORG_ID,
                                   &job.ORG_NAME, &job.LOC_ID, &job.LOC_NAME}) {
    EXPECT_EQ(*field, "");
  }
  EXPECT_EQ(job.MAIL_TO, "kept@example.org");
  EXPECT_EQ(job.ATTACHMENT_FLG, "Y");
}

TEST_F(InitTest, GetSettingOnAnEmptyTableEmptiesAllButOvertime) {
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  // Old values are planted to tell the two behaviours apart: a text property whose code is not
  // stored is overwritten with the empty text, while m_Overtime is left alone.
  report.m_Overtime = 17;
  report.m_Mail_User = "old";
  report.m_WSDL = "old";
  EXPECT_EQ(report.fGet_Setting(), 1);
  EXPECT_EQ(report.m_Overtime, 17);
  EXPECT_EQ(report.m_Mail_User, "");
  EXPECT_EQ(report.m_WSDL, "");
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(InitTest, GetSettingReadsEveryCodeIntoItsPropertyUnchanged) {
  const struct {
    const char* code;
    // The pointer to member lets one loop compare each code with its own property, so a further
    // setting needs only another row in this table.
    std::string Czu_Excel_Report::*property;
  } cases[] = {
      {"MAIL_SOCKET_SERVER", &Czu_Excel_Report::m_Socket_Server},
      {"MAIL_SOCKET_PORT", &Czu_Excel_Report::m_Socket_Port},
      {"MAIL_SMTP_SERVER", &Czu_Excel_Report::m_SMTP_Server},
      {"MAIL_SMTP_PORT", &Czu_Excel_Report::m_SMTP_Port},
      {"MAIL_ENCODING", &Czu_Excel_Report::m_Mail_Encoding},
      {"MAIL_NEED_CHECK", &Czu_Excel_Report::m_SMTP_NeedCheck},
      {"MAIL_USER", &Czu_Excel_Report::m_Mail_User},
      {"MAIL_PASSWORD", &Czu_Excel_Report::m_Mail_Password},
      {"MAIL_FROM", &Czu_Excel_Report::m_Mail_From},
      {"MAIL_URL_PATH", &Czu_Excel_Report::m_MAIL_URL_PATH},
      {"MAIL_FILE_PATH", &Czu_Excel_Report::m_MAIL_FILE_PATH},
      {"MAIL_ATTACHMENT_URL", &Czu_Excel_Report::m_MAIL_ATTACHMENT_URL},
      {"MAIL_QUERY_NEXT", &Czu_Excel_Report::m_MAIL_QUERY_NEXT},
      {"WSDL", &Czu_Excel_Report::m_WSDL},
      {"MODEL_PATH", &Czu_Excel_Report::m_MODEL_PATH},
      {"CHAR_SET", &Czu_Excel_Report::m_CHAR_SET},
      {"MAIL_INTERVAL_TIME", &Czu_Excel_Report::m_MAIL_INTERVAL_TIME},
      {"MAIL_INTERVAL", &Czu_Excel_Report::m_MAIL_INTERVAL},
      {"MAIL_TIME", &Czu_Excel_Report::m_MAIL_TIME},
      {"MAIL_OVERTIME_DAYS", &Czu_Excel_Report::m_MAIL_OVERTIME_DAYS},
      {"MAIL_AUTO_START_OS", &Czu_Excel_Report::m_MAIL_AUTO_START_OS},
      {"MAIL_AUTO_START_SERVICE", &Czu_Excel_Report::m_MAIL_AUTO_START_SERVICE},
  };
  // Leading and trailing blanks are kept; each value names its code.
  for (const auto& c : cases) Save(c.code, std::string("  ") + c.code + " ");
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  // Taken before fGet_Setting runs, to show that the call fills the object's properties only. The
  // property ends up as "  CHAR_SET " with its blanks, while this copy stays trimmed.
  const std::string char_set = base::State().gs_Char_Set;
  ASSERT_EQ(report.fGet_Setting(), 1);
  for (const auto& c : cases) EXPECT_EQ(report.*c.property, std::string("  ") + c.code + " ");
  EXPECT_EQ(base::State().gs_Char_Set, char_set) << "fGet_Setting leaves the process-wide values";
  EXPECT_EQ(char_set, "CHAR_SET") << "fInit trimmed its copy";
}

TEST_F(InitTest, SettingsDialogWithoutADisplayShowsACriticalMessageAndReturns) {
  // Has to be in force when fSetting_Show is called, since a real dialog would block the test. The
  // former variables come back when the test ends.
  ScopedNoDisplay no_display;
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  EXPECT_TRUE(report.fSetting_Show().is_empty());
  EXPECT_EQ(boxes_.shown(), (std::vector<base::RecordingMessageBoxes::Shown>{
                                {"The settings dialog needs a display.", base::Icon::kCritical}}));
  EXPECT_EQ(QCoreApplication::instance(), nullptr) << "no Qt application without a display";
}

TEST_F(InitTest, EndpointListIsBuiltByteForByte) {
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  // Without rows, the header and the DATA frame remain, so an empty list differs from the empty
  // text that marks a failure.
  EXPECT_EQ(report.fGet_WSDL_CHAR(),
            "<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n</DATA>");

  // The first address contains &, < and > to show that values go into CDATA sections unchanged.
  // The CHAR element carries the CHAR_SET column and is written before WSDL, although the table
  // names them the other way round.
  ASSERT_TRUE(store::fExecute_SQL(
      "INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, 'http://a/x?y=1&z=<2>', "
      "'ENGLISH'), (2, 'http://b/', 'JAPAN')"));
  EXPECT_EQ(report.fGet_WSDL_CHAR(),
            "<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n"
            "<WSDLS><PK_NO><![CDATA[1]]></PK_NO><CHAR><![CDATA[ENGLISH]]></CHAR>"
            "<WSDL><![CDATA[http://a/x?y=1&z=<2>]]></WSDL></WSDLS>\r\n"
            "<WSDLS><PK_NO><![CDATA[2]]></PK_NO><CHAR><![CDATA[JAPAN]]></CHAR>"
            "<WSDL><![CDATA[http://b/]]></WSDL></WSDLS>\r\n"
            "</DATA>");

  // A row with a null value fails the whole list, even after earlier lines;
  // the log names the first value missing in the order PK_NO, WSDL, CHAR_SET.
  ASSERT_TRUE(store::fExecute_SQL("INSERT INTO Excel_WSDL (PK_NO) VALUES (3)"));
  ClearLog();
  EXPECT_EQ(report.fGet_WSDL_CHAR(), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Excel_WSDL row 3 has no value in WSDL"});
  // Once WSDL has a value, the same row fails at the next column, which shows that the values are
  // checked one after the other and only the first missing one is logged.
  ASSERT_TRUE(store::fExecute_SQL("UPDATE Excel_WSDL SET WSDL = 'http://c/' WHERE PK_NO = 3"));
  ClearLog();
  EXPECT_EQ(report.fGet_WSDL_CHAR(), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Excel_WSDL row 3 has no value in CHAR_SET"});
}

TEST_F(InitTest, EndpointListWithoutConnectionIsEmptyAndLogged) {
  // Makes the folder known, so that the log line can be written and read, but opens no database.
  UseFolder();
  Czu_Excel_Report report;
  EXPECT_EQ(report.fGet_WSDL_CHAR(), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"There is no connection to the local database"});
}

// Without a client, each member gives the failure value of its type (-1, false or the empty text)
// and logs the same line, hence six equal lines for six calls.
TEST_F(InitTest, MembersThatNeedTheClientFailCleanlyBeforeInit) {
  UseFolder();
  Czu_Excel_Report report;
  const std::string no_client = "There is no web-service client: fInit has not been called";
  EXPECT_EQ(report.fReport_Mail_Success("http://127.0.0.1:1/", "ENGLISH"), -1);
  EXPECT_EQ(report.fReport_Mail_Fail("http://127.0.0.1:1/", "ENGLISH", "m"), -1);
  EXPECT_EQ(report.fDelete_OverTime_Data("http://127.0.0.1:1/", "ENGLISH"), -1);
  EXPECT_FALSE(report.fDelete_Excel_Temp("http://127.0.0.1:1/", "ENGLISH"));
  EXPECT_EQ(report.fGet_DB_Value("http://127.0.0.1:1/", "ENGLISH", "select 1 as A", "A"), "");
  EXPECT_EQ(report.fGet_SYS_SETTING("X"), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>(6, no_client));
  // fGet_SYS_SETTING takes no endpoint, so the value here comes from the calls before it. They
  // keep the address even though they fail.
  EXPECT_EQ(base::State().gs_WSDL, "http://127.0.0.1:1/") << "the endpoint is stored first";
}

// --- Job fetch against the service --------------------------------------------

class QueryTest : public ServiceTest {
 protected:
  std::int16_t Query(const std::string& last = "") {
    // Only the last key varies. An empty one leaves the PK_NO condition out of the query and so
    // asks for the first job in the queue.
    return report_->fQuery("5", url_, "ENGLISH", last);
  }
  std::string Folder() const { return folder_; }
};

TEST_F(QueryTest, EmptyQueueGivesZeroResetFieldsAndNoCleanUp) {
  StartAndInit("");
  // Values of an earlier job are planted to show which fields an empty fetch resets: MAIL_TO is
  // emptied, but ATTACHMENT_FLG stays. After a result of 0, the flag says nothing about a current
  // job.
  base::State().job.ATTACHMENT_FLG = "from the previous job";
  base::State().job.MAIL_TO = "old@example.org";
  EXPECT_EQ(Query(), 0);
  EXPECT_EQ(SentQueries(),
            std::vector<std::string>{
                "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO"});
  EXPECT_EQ(report_->fGet_PK_NO(), "");
  EXPECT_EQ(report_->fGet_Mail_To(), "");
  EXPECT_EQ(report_->fGet_Mail_BODY(), "");
  EXPECT_EQ(report_->fGet_Attachment(), "");
  // Without a job, the reset gives the defaults: mail wanted, fax not wanted.
  EXPECT_EQ(report_->fGet_NEED_MAIL(), "Y");
  EXPECT_EQ(report_->fGet_NEED_FAX(), "N");
  EXPECT_EQ(report_->fGet_Attachment_FLG(), "from the previous job");
  // The add-in is opened and fMail_Init runs on every call; no clean-up.
  EXPECT_TRUE(Contains(script_->calls, "Run Model_Report_Mail.xla!fMail_Init|" + Folder()));
  EXPECT_FALSE(Contains(script_->calls, "Close"));
  script_->calls.clear();
  EXPECT_EQ(Query(), 0);
  // The second query finds the instance alive, so it goes straight to the add-in. The list ends
  // with fMail_Init because the clean-up belongs to a fetched job.
  EXPECT_EQ(script_->calls,
            (std::vector<std::string>{"Open " + Folder() + "Model_Report_Mail.xla",
                                      "Run Model_Report_Mail.xla!fMail_Init|" + Folder()}));
}

// Without a report code, the name query, the new workbook and the macro are all left out, and the
// job still counts as a success. The attachments are fetched all the same.
TEST_F(QueryTest, JobWithoutReportCodeIsStoredAndNeedsNoReportRun) {
  JobRow job;
  job.pk_no = "11";
  job.name = "";  // falls back to USER_NAME
  job.header = "A";
  job.body = "B";
  job.footer = "C";
  job.attachment_flg = "N";
  job.need_fax = "Y";
  StartAndInit(InsertJob(job));
  // Gives true without an application, and the wish to show it is not remembered: the instance
  // that the query creates is hidden at the end.
  ASSERT_TRUE(SetExcelVisible(true));  // no instance yet: nothing happens
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(report_->fGet_PK_NO(), "11");
  EXPECT_EQ(report_->fGet_Report_Code(), "");
  EXPECT_EQ(report_->fGet_Report_Name(), "");
  EXPECT_EQ(report_->fGet_Attachment_FLG(), "N");
  EXPECT_EQ(report_->fGet_Mail_FROM(), "from@example.org");
  EXPECT_EQ(report_->fGet_Mail_To(), "to@example.org");
  EXPECT_EQ(report_->fGet_Mail_CC(), "cc@example.org");
  EXPECT_EQ(report_->fGet_Mail_BCC(), "bcc@example.org");
  EXPECT_EQ(report_->fGet_Mail_SUBJECT(), "Subject");
  // Header, body and footer are joined with an empty line between them, that is, two line breaks
  // at each joint.
  EXPECT_EQ(report_->fGet_Mail_BODY(), "A\r\n\r\nB\r\n\r\nC");
  EXPECT_EQ(report_->fGet_NEED_MAIL(), "Y");
  EXPECT_EQ(report_->fGet_NEED_FAX(), "Y");
  EXPECT_EQ(report_->fGet_FAX_NUMBER(), "555-0100");
  EXPECT_EQ(report_->fGet_Attachment(), "");
  EXPECT_EQ(base::State().job.NAME, "User One");
  EXPECT_EQ(base::State().job.RESULT_TYPE, "0");
  // Job query and attachment query only: no report-name query, no report run.
  EXPECT_EQ(SentQueries(),
            (std::vector<std::string>{
                "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO",
                "select * from Excel_Param_Attach_Buffer where MAS_PK_NO = 11"}));
  EXPECT_FALSE(Contains(script_->calls, "Add"));
  // Clean-up after the fetched job: closed and hidden.
  EXPECT_EQ(std::vector<std::string>(script_->calls.end() - 2, script_->calls.end()),
            (std::vector<std::string>{"Close", "Visible false"}));
  EXPECT_FALSE(script_->visible);
}

TEST_F(QueryTest, EmptyPartsStillGiveTheBodySeparators) {
  JobRow job;
  job.pk_no = "3";
  job.header = job.body = job.footer = "";
  StartAndInit(InsertJob(job));
  EXPECT_EQ(Query(), 1);
  // The separators do not depend on the parts: three empty texts with two joints of two line
  // breaks each give four line breaks.
  EXPECT_EQ(report_->fGet_Mail_BODY(), "\r\n\r\n\r\n\r\n");
}

TEST_F(QueryTest, JobWithReportCodeRunsTheMacroWithTheJobValues) {
  JobRow job;
  job.pk_no = "21";
  job.report_code = "SALES";
  job.name = "";
  // The same report code is stored for two languages, so the right name is found only when the
  // query also compares char_set.
  StartAndInit(InsertJob(job) + InsertReport("SALES", "ENGLISH", "Sales Report") +
               InsertReport("SALES", "JAPAN", "Other language"));
  script_->answers[kReportMacro] = Variant::I2(1);
  bool show = true;
  // Creates the application ahead of the query, so that it can be shown first and the query has to
  // work with an existing, visible instance.
  ASSERT_EQ(report_->fInitXLA(), 1);
  ASSERT_TRUE(report_->fSetExcel_Visible(show));
  ClearLog();
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(report_->fGet_Report_Name(), "Sales Report");
  // After "5" and the endpoint come the language and the job's values. "User One" appears twice
  // because the empty NAME was replaced by USER_NAME before the macro ran.
  EXPECT_TRUE(Contains(script_->calls, std::string("Run ") + kReportMacro + "|5|" + url_ +
                                           "|ENGLISH|21|U1|User One|User One|O1|Org One|L1|"
                                           "Loc One|SALES"));
  EXPECT_FALSE(script_->visible) << "hidden after the job even though the caller showed it";
  const std::vector<std::string> lines = LogLines();
  const int begin = IndexOf(lines, "Begin to run " + std::string(kReportMacro));
  const int end = IndexOf(lines, "End run " + std::string(kReportMacro));
  EXPECT_LT(IndexOf(lines, "444 gs_Install_Path=" + Folder()), begin);
  EXPECT_EQ(end, begin + 1);
  EXPECT_EQ(IndexOf(lines, "111 gs_Install_Path=" + Folder()), -1) << "the instance lived on";
}

// The result is 1 only when the macro answers the number 1 and the clean-up succeeds as well. A
// clean-up failure turns a good report into -1.
TEST_F(QueryTest, MacroAnswerDecidesTheResult) {
  const struct {
    const char* name;
    Variant answer;
    // An empty text names no operation and so sets no fault. "Visible" reaches only the clean-up
    // in the last case, because the application made in the first one is still alive and is not
    // set up again.
    const char* fail;  // spreadsheet operation that fails, or ""
    std::int16_t result;
  } cases[] = {{"number 1", Variant::I4(1), "", 1},
               {"number 0", Variant::I2(0), "", -1},
               {"boolean true", Variant::Bool(true), "", -1},
               {"nothing", Variant(), "", -1},
               {"number 1, clean-up fails", Variant::I2(1), "Visible", -1}};
  const int count = static_cast<int>(std::size(cases));
  std::string seed = InsertReport("R", "ENGLISH", "Report R");
  for (int i = 0; i < count; ++i) {
    JobRow job;
    // Keys start at 1, and round i asks for keys above i: round 0 sends "0" and gets job 1, round
    // 4 sends "4" and gets job 5. Each case thus has a job of its own.
    job.pk_no = std::to_string(i + 1);
    job.report_code = "R";
    seed += InsertJob(job);
  }
  StartAndInit(seed);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].name);
    script_->answers[kReportMacro] = cases[i].answer;
    script_->fail = {cases[i].fail};
    script_->calls.clear();
    EXPECT_EQ(Query(std::to_string(i)), cases[i].result);
    // The job is stored even when the result is -1, so a caller can still find out which job
    // failed.
    EXPECT_EQ(report_->fGet_PK_NO(), std::to_string(i + 1));
    // Only the last two calls are compared: closing and hiding end the query whatever the macro
    // answered.
    EXPECT_EQ(std::vector<std::string>(script_->calls.end() - 2, script_->calls.end()),
              (std::vector<std::string>{"Close", "Visible false"}));
  }
}

TEST_F(QueryTest, LastKeyIsPlacedAsANumberAndTheNextJobIsFetched) {
  JobRow first, second;
  first.pk_no = "125";
  second.pk_no = "130";
  second.mail_to = "second@example.org";
  StartAndInit(InsertJob(first) + InsertJob(second));
  // The key is exclusive: with 125, job 125 itself is passed over and 130 is fetched. With 130
  // nothing is left, so the last query gives 0.
  EXPECT_EQ(Query("125"), 1);
  EXPECT_EQ(report_->fGet_PK_NO(), "130");
  EXPECT_EQ(report_->fGet_Mail_To(), "second@example.org");
  EXPECT_EQ(SentQueries().front(),
            "select * from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order by PK_NO");
  EXPECT_EQ(Query("130"), 0);
}

// The key goes into the query without quotes, so it is checked before a request is made. A key
// that fails gives -1 with nothing sent, instead of being treated as empty, which would fetch the
// first job again.
TEST_F(QueryTest, LastKeyThatIsNotANumberSendsNothing) {
  StartAndInit("");
  for (const char* bad : {"12a", "1'", "1 or 1=1", "+1", "-"}) {
    SCOPED_TRACE(bad);
    sent_->clear();
    ClearLog();
    EXPECT_EQ(Query(bad), -1);
    EXPECT_TRUE(sent_->empty());
    // Only the last line is compared, because the preparation of the spreadsheet has written its
    // own lines before the key is checked.
    EXPECT_EQ(LogLines().back(),
              std::string("fGet_Next_Job: sPK_NO_Last is not a whole number: ") + bad);
  }
}

TEST_F(QueryTest, AttachmentsAreJoinedUnescapedInServiceOrder) {
  JobRow job;
  job.pk_no = "8";
  // The attachment of job 9 sits between the two of job 8, so the list is right only if the query
  // selects by MAS_PK_NO.
  StartAndInit(InsertJob(job) + InsertAttachment("8", "u1", "f1", "us1", "pw1") +
               InsertAttachment("9", "other", "job", "x", "y") +
               InsertAttachment("8", "http://h/a?b=1&c=<2>", "f 2.xlsx", "us2", "pw2"));
  EXPECT_EQ(Query(), 1);
  // The four fields of an attachment are joined with & and the attachments with <. Values are
  // inserted as they are, so the second address brings its own & and < into the text.
  EXPECT_EQ(report_->fGet_Attachment(), "u1&f1&us1&pw1<http://h/a?b=1&c=<2>&f 2.xlsx&us2&pw2");
}

// A row-set answer of the given rows ("<PK_NO>1</PK_NO>..." each).
std::string RowSetAnswer(const std::vector<std::string>& rows) {
  std::string xml = "<rowset>";
  // A row is inserted as it is and has to be XML already. An empty string gives a row without
  // columns, which is not the same as an empty list: that gives a row set without rows.
  for (const std::string& row : rows) xml += "<row>" + row + "</row>";
  return codec::EncodeRowSetPayload(xml + "</rowset>");
}

// The job row's columns up to (not including) `missing`, with ordinary values
// and no report code (so no report runs).
std::string JobColumnsBefore(const std::string& missing) {
  // The order matters, because a row stops at the missing column and so lacks the later ones as
  // well. The tests expect the log to name the first of them.
  const char* kColumns[] = {
      "PK_NO",      "USER_ID",  "USER_NAME",   "NAME",           "ORG_ID",     "ORG_NAME",
      "LOC_ID",     "LOC_NAME", "REPORT_CODE", "ATTACHMENT_FLG", "NEED_MAIL",  "MAIL_FROM",
      "MAIL_TO",    "MAIL_CC",  "MAIL_BCC",    "MSG_SUBJECT",    "MSG_HEADER", "MSG_BODY",
      "MSG_FOOTER", "NEED_FAX", "FAX_NUMBER",  "RESULT_TYPE"};
  std::string row;
  for (const char* column : kColumns) {
    // An empty name equals no column, so JobColumnsBefore("") gives the complete row.
    if (column == missing) break;
    const std::string name = column;
    // PK_NO has to be a whole number, or the attachments would not be queried at all. An empty
    // REPORT_CODE keeps the report steps out, and the other values name their column so that a
    // mix-up shows.
    const std::string value = name == "PK_NO" ? "7" : name == "REPORT_CODE" ? "" : "v-" + name;
    row += std::string("<") + column + ">" + value + "</" + column + ">";
  }
  return row;
}

// A missing column in the job row makes the query give -1, while one in an attachment row costs
// only the attachments and leaves the result at 1. In both cases the log names the column.
TEST_F(QueryTest, MissingColumnsAreLoggedByNameWhereTheyAreRead) {
  const std::string full_job = JobColumnsBefore("");
  const std::string full_body = "v-MSG_HEADER\r\n\r\nv-MSG_BODY\r\n\r\nv-MSG_FOOTER";
  const std::string attachment =
      "<URL>u</URL><DISP_FILE_NAME>f</DISP_FILE_NAME>"
      "<ATTACHUSER>a</ATTACHUSER><ATTACHPWD>p</ATTACHPWD>";
  struct Case {
    const char* name;
    std::string job_row;
    std::vector<std::string> attachment_rows;
    std::int16_t result;
    std::string log_line;  // the line naming the column; "" when none may be logged
    // BODY is built up in the record while the row is read. When the row ends before MSG_BODY, the
    // header is already stored, so "v-MSG_HEADER" remains without a separator.
    std::string body;      // what the job's BODY holds afterwards
    // One incomplete row empties the whole list: in the case without ATTACHPWD, the good first
    // attachment is dropped too, so a caller does not get a partial list.
    std::string attachments;
  } cases[] = {
      {"job row without its first column", "", {}, -1, "The row has no column PK_NO", "", ""},
      {"job row without the message body",
       JobColumnsBefore("MSG_BODY"),
       {},
       -1,
       "The row has no column MSG_BODY",
       "v-MSG_HEADER",
       ""},
      {"job row without RESULT_TYPE",
       JobColumnsBefore("RESULT_TYPE"),
       {},
       -1,
       "The row has no column RESULT_TYPE",
       full_body,
       ""},
      {"attachment without URL",
       full_job,
       {"<DISP_FILE_NAME>f</DISP_FILE_NAME>"},
       1,
       "The row has no column URL",
       full_body,
       ""},
      {"second attachment without ATTACHPWD",
       full_job,
       {attachment, "<URL>u2</URL><DISP_FILE_NAME>f2</DISP_FILE_NAME><ATTACHUSER>a2</ATTACHUSER>"},
       1,
       "The row has no column ATTACHPWD",
       full_body,
       ""},
      {"complete rows", full_job, {attachment, attachment}, 1, "", full_body, "u&f&a&p<u&f&a&p"},
  };
  StartAndInit("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordCalls([&c](const SentCall& call) -> std::optional<std::string> {
      const std::string& sql = call.args.at("sSQL");
      // The answer is chosen by the table named in the query, so one function serves both the job
      // and the attachment request of a case.
      if (sql.find("Excel_Param_Mas_Buffer") != std::string::npos) {
        return RowSetAnswer({c.job_row});
      }
      if (sql.find("Excel_Param_Attach_Buffer") != std::string::npos) {
        return RowSetAnswer(c.attachment_rows);
      }
      return std::nullopt;
    });
    // Each round starts from an empty record, so BODY can hold only what this round's fetch
    // stored.
    base::State().job = base::JobRecord{};
    ClearLog();
    EXPECT_EQ(Query(), c.result);
    EXPECT_EQ(base::State().job.BODY, c.body);
    EXPECT_EQ(report_->fGet_Attachment(), c.attachments);
    const std::vector<std::string> lines = LogLines();
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      // Finding the text at position 0 means that the line starts with it. The column is left
      // open, since the complete case must not report a missing one at all.
      return line.rfind("The row has no column", 0) == 0;
    });
    if (c.log_line.empty()) {
      EXPECT_FALSE(logged);
    } else {
      EXPECT_NE(IndexOf(lines, c.log_line), -1);
    }
  }
}

TEST_F(QueryTest, QuotesAreDoubledInTheReportNameQuery) {
  JobRow job;
  job.pk_no = "4";
  job.report_code = "R'1";
  StartAndInit(InsertJob(job) + InsertReport("R'1", "O'NEIL", "Quoted Report"));
  script_->answers[kReportMacro] = Variant::I2(1);
  // Called directly because Query() always passes ENGLISH, while the quote has to appear in the
  // language as well as in the report code.
  EXPECT_EQ(report_->fQuery("5", url_, "O'NEIL", ""), 1);
  EXPECT_EQ(report_->fGet_Report_Name(), "Quoted Report");
  // Index 1 is the request after the job query. Without the doubling, the quote inside O'NEIL
  // would end the SQL text early.
  EXPECT_EQ(SentQueries().at(1),
            "select REPORT_NAME from excel_report where char_set = 'O''NEIL' and report_code = "
            "'R''1'");
}

TEST_F(QueryTest, RowWithoutResultTypeFailsAfterStoringTheFieldsBeforeIt) {
  // A queue table without RESULT_TYPE makes the service answer rows without it.
  JobRow job;
  job.pk_no = "6";
  // The rebuilt table differs from a usable queue only in the missing last column. A matching
  // report and an attachment are stored too, so their absence below comes from the failed fetch
  // and not from missing data.
  StartAndInit(
      "DROP TABLE Excel_Param_Mas_Buffer;\n"
      "CREATE TABLE Excel_Param_Mas_Buffer (PK_NO INTEGER PRIMARY KEY, USER_ID TEXT, USER_NAME "
      "TEXT, NAME TEXT, ORG_ID TEXT, ORG_NAME TEXT, LOC_ID TEXT, LOC_NAME TEXT, REPORT_CODE TEXT, "
      "ATTACHMENT_FLG TEXT, NEED_MAIL TEXT, MAIL_FROM TEXT, MAIL_TO TEXT, MAIL_CC TEXT, MAIL_BCC "
      "TEXT, MSG_SUBJECT TEXT, MSG_HEADER TEXT, MSG_BODY TEXT, MSG_FOOTER TEXT, NEED_FAX TEXT, "
      "FAX_NUMBER TEXT);\n"
      "INSERT INTO Excel_Param_Mas_Buffer VALUES (6, 'U1', 'User One', 'N', 'O1', 'Org One', "
      "'L1', 'Loc One', 'R', 'Y', 'N', 'f@x', 't@x', 'c@x', 'b@x', 'S', 'H', 'B', 'F', 'Y', "
      "'555');\n" +
      InsertReport("R", "ENGLISH", "Report R") + InsertAttachment("6", "u", "f", "us", "pw"));
  ClearLog();
  EXPECT_EQ(Query(), -1);
  // The columns are stored one by one and RESULT_TYPE is read last, so the getters already give
  // this job although the query gives -1. The report name and the attachments come after the
  // complete row and stay empty.
  EXPECT_EQ(report_->fGet_PK_NO(), "6");
  EXPECT_EQ(report_->fGet_Mail_BODY(), "H\r\n\r\nB\r\n\r\nF");
  EXPECT_EQ(report_->fGet_NEED_MAIL(), "N");
  EXPECT_EQ(report_->fGet_FAX_NUMBER(), "555");
  EXPECT_EQ(report_->fGet_Report_Name(), "");
  EXPECT_EQ(report_->fGet_Attachment(), "");
  EXPECT_EQ(LogLines().back(), "The row has no column RESULT_TYPE");
  EXPECT_EQ(SentQueries().size(), 1u) << "no report-name or attachment query";
  EXPECT_FALSE(Contains(script_->calls, "Close")) << "no clean-up after a failed fetch";
}

TEST_F(QueryTest, NonNumericJobKeyFromTheServiceGivesNoAttachmentQuery) {
  // The service's own key column holds text here; it never reaches the SQL.
  StartAndInit(
      "DROP TABLE Excel_Param_Mas_Buffer;\n"
      "CREATE TABLE Excel_Param_Mas_Buffer (PK_NO TEXT, USER_ID TEXT, USER_NAME TEXT, NAME TEXT, "
      "ORG_ID TEXT, ORG_NAME TEXT, LOC_ID TEXT, LOC_NAME TEXT, REPORT_CODE TEXT, ATTACHMENT_FLG "
      "TEXT, NEED_MAIL TEXT, MAIL_FROM TEXT, MAIL_TO TEXT, MAIL_CC TEXT, MAIL_BCC TEXT, "
      "MSG_SUBJECT TEXT, MSG_HEADER TEXT, MSG_BODY TEXT, MSG_FOOTER TEXT, NEED_FAX TEXT, "
      "FAX_NUMBER TEXT, RESULT_TYPE TEXT);\n"
      "INSERT INTO Excel_Param_Mas_Buffer VALUES ('0 or 1=1', 'U', 'N', 'N', 'O', 'O', 'L', 'L', "
      "'', 'N', 'Y', 'f', 't', 'c', 'b', 'S', 'H', 'B', 'F', 'N', '', '0');\n" +
      InsertAttachment("1", "leak", "leak", "leak", "leak"));
  ClearLog();
  // The job itself succeeds: a key that is not a whole number costs only the attachments.
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(report_->fGet_PK_NO(), "0 or 1=1");
  EXPECT_EQ(report_->fGet_Attachment(), "");
  // Placed in the query without quotes, this key would read "MAS_PK_NO = 0 or 1=1" and select the
  // attachments of all jobs, the "leak" row included. One query in the list means that none was
  // sent for attachments.
  EXPECT_EQ(SentQueries().size(), 1u);
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(IndexOf(lines, "fGet_Attachments: the job's PK_NO is not a whole number: 0 or 1=1"),
            -1);
}

// Each kind of failure ends the query with a last line of its own, so the log tells a missing
// answer, an undecodable one, a broken document and an unreachable service apart.
TEST_F(QueryTest, ServiceFailuresAreLoggedAndGiveMinusOne) {
  StartAndInit("");
  // No answer text at all.
  RecordCalls([](const SentCall&) { return std::optional<std::string>(""); });
  ClearLog();
  EXPECT_EQ(Query(), -1);
  EXPECT_EQ(LogLines().back(), "NO Return Value From Webservice!");
  // An answer that does not decode: the decoder's own line, nothing more.
  RecordCalls([](const SentCall&) { return std::optional<std::string>("bm90IHppcA=="); });
  ClearLog();
  EXPECT_EQ(Query(), -1);
  EXPECT_EQ(LogLines().back(), "Unzip Error");
  // The query stops at the failed decoding and does not go on to parse. fGet_DB_Value differs
  // here: it logs both lines for such an answer.
  EXPECT_EQ(IndexOf(LogLines(), "load xml error"), -1);
  // An answer that decodes into a text that is no XML document.
  RecordCalls([](const SentCall&) {
    return std::optional<std::string>(codec::EncodeRowSetPayload("<rowset><row>"));
  });
  ClearLog();
  EXPECT_EQ(Query(), -1);
  EXPECT_EQ(LogLines().back(), "load xml error");
  EXPECT_EQ(IndexOf(LogLines(), "Unzip Error"), -1);
  // An unreachable endpoint: the client's error description.
  RecordCalls();
  ClearLog();
  EXPECT_EQ(report_->fQuery("5", "http://127.0.0.1:1/", "ENGLISH", ""), -1);
  EXPECT_EQ(LogLines().back(), "A connection with the server could not be established");
  // The endpoint of the failed call stays stored, and members without an endpoint argument go on
  // with it.
  EXPECT_EQ(base::State().gs_WSDL, "http://127.0.0.1:1/");
}

TEST_F(QueryTest, SpreadsheetThatCannotStartFailsEveryQueryAfterThe111Line) {
  JobRow job;
  job.pk_no = "1";
  StartAndInit(InsertJob(job));
  script_->fail = {"Create"};
  // The second round shows that a failed start leaves nothing behind: no instance is kept, so the
  // next query tries to create one again and writes the 111 line again.
  for (int i = 0; i < 2; ++i) {
    ClearLog();
    EXPECT_EQ(Query(), -1);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"111 gs_Install_Path=" + Folder(), "Create failed"}));
  }
  // The spreadsheet is prepared before the service is asked, so the job waiting in the queue is
  // not even read.
  EXPECT_TRUE(SentQueries().empty()) << "no job is fetched";
}

TEST_F(QueryTest, DefaultFactoryWithoutASheetHostInTheInstallFolderFails) {
  JobRow job;
  job.pk_no = "1";
  StartAndInit(InsertJob(job));
  // Replaces the scripted factory with the engine's default one for the rest of the test, so
  // script_ plays no part here.
  base::ScopedEnvironment default_factory({.spreadsheets = &excel::DefaultApplicationFactory()});
  ClearLog();
  EXPECT_EQ(Query(), -1);
  // The description names the path that was searched, inside the install folder, and the class
  // that was looked up, which tells a maintainer the two places where a host can be provided.
  EXPECT_EQ(
      LogLines(),
      (std::vector<std::string>{
          "111 gs_Install_Path=" + Folder(),
          "The spreadsheet application cannot be created: no sheet host program at " + Folder() +
              "bin/tarvo_sheet_host and none registered for the class "
              "Excel.Application"}));
  EXPECT_TRUE(SentQueries().empty());
  EXPECT_EQ(base::State().go_Excel, nullptr);
}

TEST_F(QueryTest, DestructionQuitsTheSpreadsheetAndClearsTheStateForEveryObject) {
  JobRow job;
  job.pk_no = "1";
  StartAndInit(InsertJob(job));
  // This second object exists before the first is destroyed. Both work on the same process-wide
  // state, so the end of one takes the client, the connection and the settings away from the
  // other.
  auto other = std::make_unique<Czu_Excel_Report>();
  ASSERT_EQ(Query(), 1);
  script_->calls.clear();
  report_.reset();
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"Application.Quit", "Quit"}));
  EXPECT_EQ(base::State().go_Excel, nullptr);
  EXPECT_EQ(base::State().go_WebService, nullptr);
  EXPECT_EQ(base::State().go_Connection, nullptr);
  EXPECT_EQ(base::State().gs_WSDL, "");
  EXPECT_EQ(base::State().gs_Service_Password, "");
  EXPECT_EQ(base::State().job.PK_NO, "");

  ClearLog();
  // The remaining object can still create a spreadsheet application, because that needs only the
  // install folder. It fails afterwards, at the first step that needs the web-service client.
  EXPECT_EQ(other->fQuery("5", url_, "ENGLISH", ""), -1);
  EXPECT_EQ(LogLines().front(), "111 gs_Install_Path=" + Folder()) << "a new instance is made";
  EXPECT_EQ(LogLines().back(), "There is no web-service client: fInit has not been called");

  // Another fInit brings back the client and the connection, so the object that was left over can
  // be used again.
  ASSERT_EQ(other->fInit(folder_), 1);
  EXPECT_EQ(other->fQuery("5", url_, "ENGLISH", ""), 1);
  EXPECT_EQ(other->fGet_PK_NO(), "1");
  // One application was made for the first query and one for the failed query after the
  // destruction. The last query reused the second.
  EXPECT_EQ(script_->created, 2);
}

// --- Outcomes and lookups -------------------------------------------------------

class OutcomeTest : public ServiceTest {};

TEST_F(OutcomeTest, SuccessAndFailureFollowTheServiceAnswer) {
  JobRow a, b;
  a.pk_no = "1";
  b.pk_no = "2";
  StartAndInit(InsertJob(a) + InsertJob(b));
  ASSERT_EQ(report_->fQuery("1", url_, "ENGLISH", ""), 1);
  // The outcome members take no key: they report on the job in the process-wide record, so a query
  // has to come first.
  EXPECT_EQ(report_->fReport_Mail_Success(url_, "ENGLISH"), 1);
  // The service answers 0 for a job it no longer holds.
  ClearLog();
  EXPECT_EQ(report_->fReport_Mail_Success(url_, "ENGLISH"), -1);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Modify Resutl_Type Error"});
  // A refused outcome does not clear the record, so the caller can still name the job or report it
  // again.
  EXPECT_EQ(report_->fGet_PK_NO(), "1") << "the getters still give the job";

  ASSERT_EQ(report_->fQuery("1", url_, "ENGLISH", "1"), 1);
  ASSERT_EQ(report_->fGet_PK_NO(), "2");
  EXPECT_EQ(report_->fReport_Mail_Fail(url_, "ENGLISH", "mailbox <full> & 'gone'"), 1);
  // Changing the record directly shows that the key is read at the time of the call and not
  // remembered from the query.
  base::State().job.PK_NO = "999";
  ClearLog();
  EXPECT_EQ(report_->fReport_Mail_Fail(url_, "ENGLISH", "x"), -1);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Modify Resutl_Type Error"});

  std::vector<std::vector<std::string>> sent;
  for (const SentCall& c : *sent_) {
    // The list also holds the fetch requests, so only the outcome calls are kept for the
    // comparison.
    if (c.operation != "Report_Mail_Operation") continue;
    sent.push_back({c.args.at("sType"), c.args.at("sPK_NO"), c.args.at("sMessage")});
  }
  // Success is sent as type 3 with the fixed text "OK", failure as type 4 with the caller's
  // message, whose markup characters arrive unchanged. The two refused calls are listed too: they
  // were sent, and the -1 came from the answer.
  EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"3", "1", "OK"},
                                                         {"3", "1", "OK"},
                                                         {"4", "2", "mailbox <full> & 'gone'"},
                                                         {"4", "999", "x"}}));
}

TEST_F(OutcomeTest, SuccessAfterAnEmptyQueueSendsAnEmptyKey) {
  StartAndInit("");
  ASSERT_EQ(report_->fQuery("1", url_, "ENGLISH", ""), 0);
  // There is no local check for an empty key. The request goes out, and the service's answer leads
  // to the -1.
  EXPECT_EQ(report_->fReport_Mail_Success(url_, "ENGLISH"), -1);
  ASSERT_FALSE(sent_->empty());
  EXPECT_EQ(sent_->back().args.at("sPK_NO"), "");
}

TEST_F(OutcomeTest, HousekeepingIgnoresTheAnswerButNotAFailedCall) {
  StartAndInit("");
  // Empty number of days before fGet_Setting: the service answers 0.
  ClearLog();
  // The refusal shows only in the log: the result is 1 although the service answered 0, so a
  // caller cannot tell from it whether data was deleted.
  EXPECT_EQ(report_->fDelete_OverTime_Data(url_, "ENGLISH"), 1);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"fDelete_OverTime_Data Error"});
  report_->m_MAIL_OVERTIME_DAYS = "30";
  ClearLog();
  EXPECT_EQ(report_->fDelete_OverTime_Data(url_, "ENGLISH"), 1);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(sent_->back().args.at("sType"), "0");
  // The number of days travels in the sPK_NO argument, with type 0 and an empty message; no job
  // key is involved.
  EXPECT_EQ(sent_->back().args.at("sPK_NO"), "30");
  EXPECT_EQ(sent_->back().args.at("sMessage"), "");

  EXPECT_TRUE(report_->fDelete_Excel_Temp(url_, "ENGLISH"));
  EXPECT_EQ(sent_->back().operation, "Report_Delete_Excel_Temp");
  RecordCalls([](const SentCall&) { return std::optional<std::string>("0"); });
  EXPECT_TRUE(report_->fDelete_Excel_Temp(url_, "ENGLISH")) << "the answer is not looked at";
}

// Each row overwrites the value of the one before, so "second" wins over "first". fGet_DB_Value
// does the opposite and takes the first row.
TEST_F(OutcomeTest, SystemSettingLastRowWinsAndQuotesAreDoubled) {
  StartAndInit(
      "INSERT INTO QX_SYS_SETTING (SET_ID, SET_STRING) VALUES ('MAIL', 'first'), ('MAIL', "
      "'second'), ('O''K', 'quoted');");
  // fGet_SYS_SETTING has no endpoint argument and uses the process-wide one, which has to be set
  // here because no query has stored it yet.
  base::State().gs_WSDL = url_;
  EXPECT_EQ(report_->fGet_SYS_SETTING("MAIL"), "second");
  EXPECT_EQ(report_->fGet_SYS_SETTING("O'K"), "quoted");
  EXPECT_EQ(SentQueries().back(), "select SET_STRING from QX_SYS_SETTING where SET_ID = 'O''K'");
  EXPECT_EQ(report_->fGet_SYS_SETTING("NONE"), "");
  sent_->clear();
  EXPECT_EQ(report_->fGet_SYS_SETTING(""), "");
  EXPECT_TRUE(sent_->empty()) << "an empty key sends nothing";

  RecordCalls([](const SentCall&) { return std::optional<std::string>("bm90IHppcA=="); });
  ClearLog();
  EXPECT_EQ(report_->fGet_SYS_SETTING("MAIL"), "");
  // For an answer that cannot be decoded, this member ends its log with the query text, which
  // tells the failed lookup apart from others.
  EXPECT_EQ(LogLines().back(),
            "load xml error select SET_STRING from QX_SYS_SETTING where SET_ID = 'MAIL'");
  RecordCalls([](const SentCall&) { return std::optional<std::string>(""); });
  ClearLog();
  EXPECT_EQ(report_->fGet_SYS_SETTING("MAIL"), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"NO Return Value From Webservice!"});
  // A row without the column ends the read: no value, the column named.
  RecordCalls([](const SentCall&) {
    return std::optional<std::string>(
        RowSetAnswer({"<SET_STRING>first</SET_STRING>", "<SET_ID>MAIL</SET_ID>"}));
  });
  ClearLog();
  // The value "first" is already read when the second row turns out to lack the column, yet it is
  // dropped: an error in one row gives the empty text and not an earlier value.
  EXPECT_EQ(report_->fGet_SYS_SETTING("MAIL"), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"The row has no column SET_STRING"});
}

TEST_F(OutcomeTest, DbValueTakesTheFirstRowAndLogsOnlyRealFailures) {
  StartAndInit(InsertReport("A", "ENGLISH", "Alpha") + InsertReport("B", "ENGLISH", "Beta"));
  const std::string sql = "select REPORT_NAME from excel_report order by report_code";
  // The order by clause fixes which row comes first, so "Alpha" is certain and not a matter of how
  // the rows are stored.
  EXPECT_EQ(report_->fGet_DB_Value(url_, "JAPAN", sql, "REPORT_NAME"), "Alpha");
  // The language of the call is stored process-wide and so outlasts the lookup, as the endpoint
  // does.
  EXPECT_EQ(base::State().gs_Char_Set, "JAPAN");
  ClearLog();
  EXPECT_EQ(report_->fGet_DB_Value(
                url_, "ENGLISH", "select REPORT_NAME from excel_report where 1 = 0", "REPORT_NAME"),
            "");
  // No row and a failure both give the empty text; only the log tells them apart.
  EXPECT_TRUE(LogLines().empty()) << "no row is not a failure";
  ClearLog();
  EXPECT_EQ(report_->fGet_DB_Value(url_, "ENGLISH", sql, "NO_SUCH"), "");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"The row has no column NO_SUCH"});
  RecordCalls([](const SentCall&) { return std::optional<std::string>("bm90IHppcA=="); });
  ClearLog();
  EXPECT_EQ(report_->fGet_DB_Value(url_, "ENGLISH", sql, "REPORT_NAME"), "");
  // The decoding error and the parse error are both logged here, whereas fQuery stops after the
  // first of them.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Unzip Error", "load xml error"}));
}

TEST_F(OutcomeTest, TermFallsBackToTheDefault) {
  StartAndInit("");
  // The default comes back exactly as given, the double blank included.
  EXPECT_EQ(report_->fGet_Term(31999, "Default  Text"), "Default  Text");
}

}  // namespace
}  // namespace tarvo::engine::testing
