// The whole report run: the report object drives the real sheet host, which
// loads the real add-in; the add-in queries the real report service (demo
// data, on loopback) and writes the .xlsx, which an independent reader checks
// against the service's own database. Also the failures around it: a missing
// add-in, model or bad report code, and a macro that crashes or hangs.
#include "base/environment.h"
#include "base/process_state.h"
#include "engine/excel_session.h"
#include "excel/factory.h"
#include "excel/host_application.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/Czu_Excel_Report.h"
#include "tests/support/report_service.h"
#include "tests/support/status_checks.h"
#include "tests/support/xlsx_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <signal.h>
#include <stdlib.h>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::testing::Ok;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr char kPassword[] = "sheethost-test-secret";
constexpr char kEndpointKey[] = "7";

// Signal 0 delivers nothing and just asks whether the pid exists. A child that has ended but was
// not waited for still exists, so true also means that the host has been reaped. A failure other
// than ESRCH, such as EPERM, counts as still there.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A number as the reader prints it (Python's repr of a float).
std::string Number(const std::string& text) {
  // std::to_chars without a format gives the shortest text that reads back to the same double, so
  // "1234.50" becomes "1234.5".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::stod(text));
  std::string s(buf, r.ptr);
  // Whole numbers come out bare: "12" becomes "12.0". Text that already holds a point or an
  // exponent is left as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Gives each test its own install tree, report service process and report object, so that
// settings, logs and workbooks from one test cannot reach another. The host is reached through
// base::State(), which is shared by the whole process and therefore reset on both sides of a test.
class ReportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ResetState();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sheethost_run_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The trailing slash matters: paths below are built by plain concatenation, as in folder_ +
    // "log".
    folder_ = root_.string() + "/install/";
    for (const char* d :
         {"install/log", "install/bin", "install/models", "install/reports", "config"}) {
      fs::create_directories(root_ / d);
    }
    // The protected settings' key lives in the test's own config folder; the
    // host inherits it.
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Copied, not linked, so that a write through the installed path leaves the source database
    // untouched. The host and the add-in can be links, as the tests replace the link and not its
    // target.
    fs::copy_file(TARVO_MODEL_DB, folder_ + "tarvo_Excel_Report_Model.mdb");
    fs::create_symlink(TARVO_SHEET_HOST, folder_ + "bin/tarvo_sheet_host");
    InstallAddin(REPORT_ADDIN);
    for (const char* m : {"SALES_MONTHLY.xml", "STOCK_LEVEL.xml"}) {
      fs::copy_file(fs::path(MODELS_DIR) / m, folder_ + "models/" + m);
    }
    tarvo::testing::ReportServiceOptions options;
    options.demo = true;
    options.password = kPassword;
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));

    base::State().install_folder = folder_;
    // Must be the password given to the service above; both use kPassword so that the two sides
    // agree.
    ASSERT_TRUE(store::fSave_Setting("SERVICE_PASSWORD", kPassword));
    ASSERT_TRUE(store::fSave_Setting("MODEL_PATH", folder_ + "models"));
    ASSERT_TRUE(store::fSave_Setting("MAIL_FILE_PATH", folder_ + "reports"));
    report_ = std::make_unique<Czu_Excel_Report>();
    // Comes last, when the folders, the settings and the service are in place. A failed ASSERT
    // here makes gtest skip the test body but still run TearDown.
    ASSERT_EQ(report_->fInit(folder_), 1);
  }

  void TearDown() override {
    // The report object goes first because its destruction ends the host; the service it queries
    // is stopped after that.
    report_.reset();
    service_.reset();
    factory_environment_.reset();
    store::CloseDB();
    base::ResetState();
    ::unsetenv("XDG_CONFIG_HOME");
    // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Replaces the installed add-in. create_symlink fails if the name exists, hence the remove,
  // which is harmless when there is nothing to delete and takes away the link, not the file it
  // points to. Tests that swap the add-in do so before their first Query.
  void InstallAddin(const std::string& file) {
    fs::remove(folder_ + "Model_Report_Mail.xla");
    fs::create_symlink(file, folder_ + "Model_Report_Mail.xla");
  }

  // Runs the next job after the one numbered `last`; an empty string starts at the first. With the
  // demo data "" picks job 101 and "101" picks job 102. The answer is 1 for a job dealt with, -1
  // for a failure and 0 when no job follows.
  std::int16_t Query(const std::string& last) {
    return report_->fQuery(kEndpointKey, service_->url(), "ENGLISH", last);
  }

  // The running host, or nullptr.
  excel::HostApplication* Host() const {
    // The pointer is not owned, and the object behind it may be replaced by a later Query, so
    // fetch it again after each one. The cast also gives nullptr if go_Excel holds another kind of
    // application.
    return dynamic_cast<excel::HostApplication*>(base::State().go_Excel.get());
  }

  // Log messages of both processes, in order, without time stamps.
  std::vector<std::string> LogLines() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder_ + "log")) files.push_back(e.path());
    // directory_iterator has no defined order, so the paths are sorted before the files are
    // joined.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      for (std::string line; std::getline(in, line);) {
        // getline drops the \n but leaves the \r of a CRLF ending, which would spoil the exact
        // comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The tag with its blank is 6 characters long, so at + 6 is where the message begins. A
        // line without the tag is kept whole.
        const auto at = line.find("[DLL] ");
        lines.push_back(at == std::string::npos ? line : line.substr(at + 6));
      }
    }
    return lines;
  }

  // The lines that begin with one of the prefixes, in log order.
  std::vector<std::string> LinesStartingWith(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const auto& l : LogLines()) {
      for (const char* p : prefixes) {
        // rfind with position 0 can match at the start of the line and nowhere else.
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          // A line that fits several prefixes is still listed once.
          break;
        }
      }
    }
    return out;
  }

  std::vector<std::string> Reports() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_ + "reports")) {
      names.push_back(e.path().filename().string());
    }
    // Sorted so that tests can compare with a fixed list, whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Queues a job directly in the service's database. pk_no is pasted as a bare number and
  // report_code between single quotes, so neither may contain a quote. The tests use numbers 1 and
  // 2, which come before the demo job 101, so that Query("") finds them first.
  void AddJob(const std::string& pk_no, const std::string& report_code) {
    service_->Execute(
        "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, USER_ID, USER_NAME, NAME, ORG_ID, ORG_NAME, "
        "LOC_ID, LOC_NAME, REPORT_CODE, ATTACHMENT_FLG, NEED_MAIL, MAIL_FROM, MAIL_TO, MAIL_CC, "
        "MAIL_BCC, MSG_SUBJECT, MSG_HEADER, MSG_BODY, MSG_FOOTER, NEED_FAX, FAX_NUMBER, "
        "RESULT_TYPE) VALUES (" +
        pk_no +
        ", 'U9', 'tester', 'Tester', 'ORG9', 'Test Org', 'L9', "
        "'Lab', '" +
        report_code +
        "', 'N', 'Y', 'a@example.org', 'b@example.org', '', '', 's', "
        "'h', 'b', 'f', 'N', '', '0')");
  }

  fs::path root_;
  std::string folder_;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  std::unique_ptr<Czu_Excel_Report> report_;
  // Engaged only by the timeout test, which swaps in its own host factory; elsewhere the reset in
  // TearDown does nothing.
  std::optional<base::ScopedEnvironment> factory_environment_;
};

// Walks through the demo jobs with one report object, passing the previous job number to each
// Query, and checks the log, the cells and the window state between jobs.
TEST_F(ReportRunTest, DemoJobsProduceWorkbooksHoldingTheQueryRows) {
  bool show = true;
  EXPECT_TRUE(report_->fSetExcel_Visible(show));  // no instance yet: nothing to show
  ASSERT_EQ(Query(""), 1);                        // job 101, SALES_MONTHLY
  EXPECT_EQ(report_->fGet_PK_NO(), "101");
  ASSERT_NE(Host(), nullptr);
  EXPECT_EQ(report_->getExcelVersion(), 16);
  EXPECT_FALSE(Ok(Host()->Visible()));
  EXPECT_FALSE(Ok(Host()->DisplayAlerts()));
  // Checked after a finished job: the report workbook must have been closed, and the loaded add-in
  // is not counted.
  EXPECT_EQ(Ok(Host()->WorkbookCount()), 0);

  const std::string f = folder_;
  // Compared as a whole list, so a missing, repeated or reordered step fails as well as a wrong
  // text.
  EXPECT_EQ(LinesStartingWith({"111 ", "222 ", "Deal_", "333 ", "444 ", "Begin to run",
                               "fMail_OpenModel_Query_Save_Report:", "End run"}),
            (std::vector<std::string>{
                "111 gs_Install_Path=" + f,
                "222 gs_Install_Path=" + f,
                "Deal_Next1: gs_Install_Path=" + f,
                "333 gs_Install_Path=" + f,
                "444 gs_Install_Path=" + f,
                "Begin to run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report",
                "fMail_OpenModel_Query_Save_Report: REPORT_CODE=SALES_MONTHLY PK_NO=101 saved " +
                    f + "reports/7_101.xlsx (12 rows)",
                "End run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report",
            }));

  // The cells against the service's own database.
  const auto sales = service_->Query(
      "select REGION, PRODUCT, count(*), sum(QUANTITY), sum(AMOUNT), max(SALE_DATE) "
      "from demo_sales group by REGION, PRODUCT order by REGION, PRODUCT");
  // The row count fixes several other values: "(12 rows)" in the log, and the filter A3:G15, which
  // is the header in row 3 plus rows 4 to 15.
  ASSERT_EQ(sales.size(), 12u);
  std::vector<std::string> expected{"cell A1 s 1 Monthly sales by region",
                                    "cell A2 s 0 User: amartin (U001)    Organisation: Tarvo "
                                    "Demonstration Ltd (ORG1)",
                                    "cell A3 s 1 Region",
                                    "cell F3 s 1 Last sale",
                                    "freeze A4",
                                    "filter A3:G15"};
  for (std::size_t i = 0; i < sales.size(); ++i) {
    // Data starts under the header in row 3, so i = 0 is row 4 and i = 11 is row 15.
    const std::string r = std::to_string(i + 4);
    const auto& s = sales[i];
    expected.push_back("cell A" + r + " s 0 " + s[0]);
    expected.push_back("cell B" + r + " s 0 " + s[1]);
    expected.push_back("cell C" + r + " n 0 " + Number(s[2]));
    expected.push_back("cell D" + r + " n 0 " + Number(s[3]));
    expected.push_back("cell E" + r + " n 0 " + Number(s[4]));
    // The database gives a bare date, while the reader prints a date cell with its time, here
    // midnight.
    expected.push_back("cell F" + r + " d 0 " + s[5] + "T00:00:00");
    // The six selected values fill A to F; G holds the organisation name, the same in all rows.
    expected.push_back("cell G" + r + " s 0 Tarvo Demonstration Ltd");
  }
  const auto cells = testing::ReadWorkbook(folder_ + "reports/7_101.xlsx");
  EXPECT_THAT(cells, IsSupersetOf(expected)) << ::testing::PrintToString(cells);
  // IsSupersetOf accepts extra cells, so a row too many has to be ruled out separately.
  EXPECT_THAT(cells, Not(Contains(HasSubstr("cell A16"))));

  // Shown by the caller, hidden again by the next job's clean-up.
  ASSERT_TRUE(report_->fSetExcel_Visible(show));
  EXPECT_TRUE(Ok(Host()->Visible()));
  // A job without a report code still answers 1 and still hides the window, but leaves no
  // workbook, which is why 7_102.xlsx is absent from the list below.
  ASSERT_EQ(Query("101"), 1);  // job 102: no report code
  EXPECT_FALSE(Ok(Host()->Visible()));
  // Shown again first, otherwise the next check would pass without the job hiding anything.
  ASSERT_TRUE(report_->fSetExcel_Visible(show));
  ASSERT_EQ(Query("102"), 1);  // job 103, STOCK_LEVEL
  EXPECT_FALSE(Ok(Host()->Visible()));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"7_101.xlsx", "7_103.xlsx"}));
  const auto stock =
      service_->Query("select ITEM_CODE, ITEM_NAME, ON_HAND from demo_stock order by ITEM_CODE");
  const auto stock_cells = testing::ReadWorkbook(folder_ + "reports/7_103.xlsx");
  ASSERT_EQ(stock.size(), 5u);
  for (std::size_t i = 0; i < stock.size(); ++i) {
    const std::string r = std::to_string(i + 4);
    EXPECT_THAT(stock_cells, Contains("cell A" + r + " s 0 " + stock[i][0]));
    EXPECT_THAT(stock_cells, Contains("cell B" + r + " s 0 " + stock[i][1]));
    EXPECT_THAT(stock_cells, Contains("cell D" + r + " n 0 " + Number(stock[i][2])));
  }
  // One host served every job.
  EXPECT_EQ(LinesStartingWith({"111 "}).size(), 1u);
  ASSERT_EQ(Query("104"), 0);
}

// An empty MODEL_PATH falls back to the models folder of the installation, whereas an empty
// MAIL_FILE_PATH has no fallback and fails the job. The second setting is changed between two
// jobs, so it also shows that a new value takes effect without another fInit.
TEST_F(ReportRunTest, WithoutModelPathTheInstalledModelsAreUsed) {
  ASSERT_TRUE(store::fSave_Setting("MODEL_PATH", ""));
  ASSERT_EQ(Query(""), 1);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"7_101.xlsx"}));
  ASSERT_TRUE(store::fSave_Setting("MAIL_FILE_PATH", ""));
  ASSERT_EQ(Query("102"), -1);  // job 103: nowhere to put the report
  EXPECT_THAT(LogLines(),
              Contains(HasSubstr("PK_NO=103 no report: the setting MAIL_FILE_PATH is empty")));
}

// A failed open does not stop the sequence. Compared with a good run, Deal_Error1 stands in place
// of "222" and Deal_Error2 in place of "333", while Deal_Next1 and "444" are logged either way.
TEST_F(ReportRunTest, MissingAddinFileIsLoggedAndTheReportFails) {
  fs::remove(folder_ + "Model_Report_Mail.xla");
  EXPECT_EQ(Query(""), -1);
  const std::string f = folder_;
  const auto lines = LinesStartingWith({"222 ", "Deal_", "333 ", "444 "});
  // Must be an ASSERT, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Deal_Error1: gs_Install_Path=" + f +
                          " Err.Description=Workbooks.Open: the file '" + f +
                          "Model_Report_Mail.xla' cannot be found");
  EXPECT_EQ(lines[1], "Deal_Next1: gs_Install_Path=" + f);
  EXPECT_THAT(lines[2], HasSubstr("Deal_Error2: gs_Install_Path=" + f + " Err.Description="));
  EXPECT_THAT(lines[2], HasSubstr("no add-in named 'Model_Report_Mail.xla' is open"));
  EXPECT_EQ(lines[3], "444 gs_Install_Path=" + f);
  EXPECT_TRUE(Reports().empty());
  EXPECT_FALSE(Ok(Host()->Visible()));
}

TEST_F(ReportRunTest, ReportFailuresAnswerMinusOneWithTheReasonLogged) {
  // The temporary stream is closed at the end of this statement, so the model is complete on disk
  // before a job reads it. It is well formed; only its query is bad.
  std::ofstream(folder_ + "models/BROKEN.xml")
      << "<report><title>t</title><query>select * from no_such_table</query>"
         "<columns><column name=\"A\"/></columns></report>";
  // `arrange` runs after the job is queued and before Query. The second code, joined to the models
  // folder, would lead to a model that exists, so that case fails because of the path and not for
  // want of a file.
  const struct {
    const char* name;
    const char* report_code;
    std::function<void()> arrange;
    const char* reason;
  } cases[] = {
      {"missing model", "SALES_MONTHLY", [&] { fs::remove(folder_ + "models/SALES_MONTHLY.xml"); },
       "REPORT_CODE=SALES_MONTHLY PK_NO=1 no report: the report model"},
      {"report code that leaves the folder", "../models/SALES_MONTHLY", [] {},
       "no report: the REPORT_CODE '../models/SALES_MONTHLY' is refused"},
      {"model whose query the service refuses", "BROKEN", [] {},
       "REPORT_CODE=BROKEN PK_NO=1 no report: the report service refused the query"},
  };
  for (const auto& c : cases) {
    // All cases reuse number 1, so the previous case's job has to go first; on the first pass this
    // deletes nothing.
    service_->Execute("delete from Excel_Param_Mas_Buffer where PK_NO = 1");
    AddJob("1", c.report_code);
    c.arrange();
    // Empties the log so that the count of one line below belongs to this case alone. The folder
    // is made again because LogLines iterates over it.
    fs::remove_all(folder_ + "log");
    fs::create_directories(folder_ + "log");
    EXPECT_EQ(Query(""), -1) << c.name;
    EXPECT_EQ(report_->fGet_PK_NO(), "1") << c.name;
    const auto lines = LinesStartingWith({"fMail_OpenModel_Query_Save_Report:"});
    ASSERT_EQ(lines.size(), 1u) << c.name << ::testing::PrintToString(LogLines());
    EXPECT_THAT(lines[0], HasSubstr(c.reason)) << c.name;
    EXPECT_TRUE(Reports().empty()) << c.name;
    EXPECT_FALSE(Ok(Host()->Visible())) << c.name;
    // Puts back the model that the first case deletes; overwriting is needed because after the
    // other cases the file is still there.
    fs::copy_file(fs::path(MODELS_DIR) / "SALES_MONTHLY.xml", folder_ + "models/SALES_MONTHLY.xml",
                  fs::copy_options::overwrite_existing);
  }
}

TEST_F(ReportRunTest, CrashingMacroCostsOneJobAndANewHostTakesOver) {
  InstallAddin(FAULTY_ADDIN);
  AddJob("1", "CRASH");
  AddJob("2", "FINE");
  ASSERT_EQ(Query(""), -1);
  EXPECT_EQ(report_->fGet_PK_NO(), "1");
  ASSERT_NE(Host(), nullptr);
  // Kept as a number because Host() returns a different object once the next job has run. Right
  // after the crash it still gives the dead host.
  const pid_t crashed = Host()->pid();
  EXPECT_TRUE(ProcessGone(crashed));
  EXPECT_THAT(LogLines(), Contains(HasSubstr("killed by signal 11")));

  // Passing "1" moves past the crashed job, which is not tried again.
  ASSERT_EQ(Query("1"), 1);
  EXPECT_EQ(report_->fGet_PK_NO(), "2");
  ASSERT_NE(Host(), nullptr);
  EXPECT_NE(Host()->pid(), crashed);
  EXPECT_TRUE(Host()->alive());
  // "111" is logged once per host start: one for the crashed host and one for its successor.
  EXPECT_EQ(LinesStartingWith({"111 "}).size(), 2u);
  EXPECT_EQ(report_->getExcelVersion(), 16);
}

TEST_F(ReportRunTest, HangingMacroTimesOutAndTheNextJobRuns) {
  excel::SheetHostFactory::Options options;
  // Short, so that the hang costs the test half a second; the same limit applies to the good job
  // that follows.
  options.run_timeout = 500ms;
  excel::SheetHostFactory factory(options);
  // Has to be in place before the first Query, as that is when the host is created.
  factory_environment_.emplace(base::Environment{.spreadsheets = &factory});
  InstallAddin(FAULTY_ADDIN);
  AddJob("1", "HANG");
  AddJob("2", "FINE");
  ASSERT_EQ(Query(""), -1);
  const pid_t hung = Host()->pid();
  // A host that runs out of time is killed and reaped before Query returns, so no waiting is
  // needed here.
  EXPECT_TRUE(ProcessGone(hung));
  EXPECT_THAT(LogLines(), Contains(HasSubstr("did not answer Run \"Model_Report_Mail.xla!"
                                             "fMail_OpenModel_Query_Save_Report\" within 500 ms")));
  ASSERT_EQ(Query("1"), 1);
  EXPECT_NE(Host()->pid(), hung);
}

TEST_F(ReportRunTest, NoHostIsLeftAfterTheReportObjectIsDestroyed) {
  // Starts the host and loads the add-in without running a job.
  ASSERT_EQ(report_->fInitXLA(), 1);
  ASSERT_NE(Host(), nullptr);
  const pid_t pid = Host()->pid();
  // Shows that the pid was alive, without which the check after the reset would prove nothing.
  EXPECT_FALSE(ProcessGone(pid));
  report_.reset();
  // Checked at once, without a retry: the destructor must not return before the host has ended and
  // been reaped.
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_EQ(base::State().go_Excel, nullptr);
}

}  // namespace
}  // namespace tarvo
