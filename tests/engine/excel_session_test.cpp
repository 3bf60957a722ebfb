// The engine's spreadsheet steps against the scripted application: the log
// lines of the preparation, the report macro's answer, the clean-up, fInitXLA,
// the visibility switch, the version and the shutdown.
#include "engine/excel_session.h"

#include "base/environment.h"
#include "base/event_pump.h"
#include "engine_fixture.h"
#include "tarvo/Czu_Excel_Report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::engine::testing {
namespace {

using automation::Variant;

// Runs the engine's spreadsheet functions against a scripted application and checks two records of
// what happened: the operations in script_->calls and the lines in the log. A typical test
// prepares the application, clears the records, sets script_->fail or script_->answers, calls an
// engine function and compares the whole list, so an added, dropped or moved step shows up. The
// application is held in base::State().go_Excel, which outlives a single call, so a loop that
// needs a new one calls ShutdownExcel first. SetUp selects the install folder whose path appears
// in the log lines and in the add-in's file name.
class ExcelSessionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UseFolder();
  }
  // Fits only log lines that end with the folder. Lines with an error description behind it, such
  // as Deal_Error1, have to be put together by hand.
  std::string Line(const std::string& prefix) const { return prefix + folder_; }
  // The name is appended without a separator, so folder_ has to end with a slash.
  std::string AddinFile() const { return folder_ + "Model_Report_Mail.xla"; }
};

TEST_F(ExcelSessionTest, PreparationCreatesHiddenApplicationAndLogsNumberedLines) {
  ASSERT_TRUE(PrepareExcel());
  // The application is hidden and its alerts are off before the add-in is opened and its macro
  // run. The fake puts a '|' in front of each macro argument, so fMail_Init gets the folder as its
  // single argument.
  EXPECT_EQ(script_->calls,
            (std::vector<std::string>{"Create", "Visible false", "DisplayAlerts false",
                                      "Open " + AddinFile(),
                                      "Run Model_Report_Mail.xla!fMail_Init|" + folder_}));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{Line("111 gs_Install_Path="), Line("222 gs_Install_Path="),
                                      Line("Deal_Next1: gs_Install_Path="),
                                      Line("333 gs_Install_Path="), Line("444 gs_Install_Path=")}));

  // With the instance alive the next preparation writes no "111" line and
  // opens the add-in again.
  ClearLog();
  script_->calls.clear();
  ASSERT_TRUE(PrepareExcel());
  // Clearing the calls does not reset this counter, so 1 covers both preparations: the second one
  // reused the instance.
  EXPECT_EQ(script_->created, 1);
  // With Open as the first call, no Create, Visible or DisplayAlerts came before it; those steps
  // belong to a new instance only.
  EXPECT_EQ(script_->calls.front(), "Open " + AddinFile());
  EXPECT_EQ(LogLines().front(), Line("222 gs_Install_Path="));
}

// A failed Open or fMail_Init does not end the preparation: the result stays true and the later
// steps still run. Deal_Error1 takes the place of the 222 line, Deal_Error2 that of the 333 line,
// so there are five lines either way.
TEST_F(ExcelSessionTest, PreparationFailuresReplaceTheirLineAndGoOn) {
  struct Case {
    // The operation name that the fake looks up in script_->fail. For Run it includes the macro
    // but not the arguments, although the recorded call shows both.
    const char* fail;
    std::vector<std::string> lines;
  };
  const std::string f = folder_;
  const Case cases[] = {
      {"Open",
       {"111 gs_Install_Path=" + f,
        "Deal_Error1: gs_Install_Path=" + f + " Err.Description=Open failed",
        "Deal_Next1: gs_Install_Path=" + f, "333 gs_Install_Path=" + f,
        "444 gs_Install_Path=" + f}},
      {"Run Model_Report_Mail.xla!fMail_Init",
       {"111 gs_Install_Path=" + f, "222 gs_Install_Path=" + f, "Deal_Next1: gs_Install_Path=" + f,
        "Deal_Error2: gs_Install_Path=" + f +
            " Err.Description=Run Model_Report_Mail.xla!fMail_Init failed",
        "444 gs_Install_Path=" + f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    // A live instance would suppress the 111 line that both cases expect.
    ShutdownExcel();
    ClearLog();
    script_->fail = {c.fail};
    EXPECT_TRUE(PrepareExcel());
    EXPECT_EQ(LogLines(), c.lines);
  }
}

// Creating, hiding and silencing the application are required steps, unlike the add-in steps: a
// failure in one of them gives false, and the add-in is not opened.
TEST_F(ExcelSessionTest, ApplicationThatCannotBeSetUpFailsThePreparation) {
  struct Case {
    const char* fail;
    // Holds the whole run, the failing operation included, because the fake records a call before
    // it decides to fail it. For "Visible", the first "Visible false" is the failing setup step;
    // Close and the second one come from the clean-up.
    std::vector<std::string> calls;  // after the failing step
  };
  const Case cases[] = {
      {"Create", {"Create"}},
      // The instance exists: the clean-up runs on it.
      {"Visible", {"Create", "Visible false", "Close", "Visible false"}},
      {"DisplayAlerts",
       {"Create", "Visible false", "DisplayAlerts false", "Close", "Visible false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    ShutdownExcel();
    ClearLog();
    script_->calls.clear();
    script_->fail = {c.fail};
    EXPECT_FALSE(PrepareExcel());
    EXPECT_EQ(script_->calls, c.calls);
    const std::vector<std::string> lines = LogLines();
    // Stops the test before lines[0] and lines[1] are read from a list that is too short. More
    // than two lines are allowed, since the clean-up may add its own.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], Line("111 gs_Install_Path="));
    // This line is the bare error text, without the folder that the numbered lines carry.
    EXPECT_EQ(lines[1], std::string(c.fail) + " failed");
  }
}

// Setting alive to false leaves go_Excel pointing at the old object, so a null check alone would
// not notice the stop; the engine has to ask the application. FakeFactory::Create sets alive to
// true again, which lets the second half stop the replacement as well.
TEST_F(ExcelSessionTest, StoppedApplicationIsReplacedAtTheNextNeed) {
  const std::vector<std::string> setup = {"Create", "Visible false", "DisplayAlerts false",
                                          "Open " + AddinFile(),
                                          "Run Model_Report_Mail.xla!fMail_Init|" + folder_};
  ASSERT_TRUE(PrepareExcel());
  // Its process ended (a macro crashed it): the preparation starts a new one.
  script_->alive = false;
  script_->calls.clear();
  ClearLog();
  ASSERT_TRUE(PrepareExcel());
  EXPECT_EQ(script_->created, 2);
  EXPECT_EQ(script_->calls, setup);
  EXPECT_EQ(LogLines().front(), Line("111 gs_Install_Path="));
  // So does fInitXLA, which then opens the add-in in the new one.
  script_->alive = false;
  script_->calls.clear();
  EXPECT_EQ(InitXla(), 1);
  EXPECT_EQ(script_->created, 3);
  EXPECT_EQ(script_->calls, setup);
}

// The answer is judged by its exact value: 1 counts as I2, I4, R8 or text, but 1.5 is not rounded
// and "1x" is not read up to its digit. Bool true and an empty answer give -1 too.
TEST_F(ExcelSessionTest, ReportMacroCountsOnlyTheNumberOne) {
  struct Case {
    const char* name;
    Variant answer;
    std::int16_t result;
  };
  const Case cases[] = {
      {"I2 1", Variant::I2(1), 1},          {"I4 1", Variant::I4(1), 1},
      {"R8 1.0", Variant::R8(1.0), 1},      {"text 1", Variant::Text("1"), 1},
      {"I2 0", Variant::I2(0), -1},         {"I4 -1", Variant::I4(-1), -1},
      {"R8 1.5", Variant::R8(1.5), -1},     {"true", Variant::Bool(true), -1},
      {"nothing", Variant(), -1},           {"text yes", Variant::Text("yes"), -1},
      {"text 1x", Variant::Text("1x"), -1},
  };
  ASSERT_TRUE(PrepareExcel());
  // Each field gets a different value, so two swapped macro arguments would show in the recorded
  // call.
  base::JobRecord job;
  job.PK_NO = "7";
  job.USER_ID = "u";
  job.USER_NAME = "un";
  job.NAME = "n";
  job.ORG_ID = "o";
  job.ORG_NAME = "on";
  job.LOC_ID = "l";
  job.LOC_NAME = "ln";
  job.REPORT_CODE = "R1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_->answers[kReportMacro] = c.answer;
    script_->calls.clear();
    ClearLog();
    EXPECT_EQ(RunReport("2", "http://w", "ENGLISH", job), c.result);
    // The macro receives twelve arguments by position: three from the caller, then nine job fields
    // from PK_NO to REPORT_CODE. A change of order here changes what the macro sees.
    EXPECT_EQ(script_->calls,
              (std::vector<std::string>{"Add", std::string("Run ") + kReportMacro +
                                                   "|2|http://w|ENGLISH|7|u|un|n|o|on|l|ln|R1"}));
    // Both lines appear for each answer, also when the result is -1: "End run" says that the macro
    // returned, not that it reported success.
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "Begin to run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report",
                  "End run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report"}));
  }
}

TEST_F(ExcelSessionTest, PendingEventsRunAroundTheReportStepsAndAfterTheCleanUp) {
  // Records each pump into the script, between the spreadsheet calls.
  class RecordingPump final : public base::EventPump {
   public:
    explicit RecordingPump(Script& script) : script_(script) {}
    void ProcessPendingEvents() override { script_.calls.push_back("Pump"); }

   private:
    Script& script_;
  } pump(*script_);
  ASSERT_TRUE(PrepareExcel());
  script_->calls.clear();
  script_->answers[kReportMacro] = Variant::I2(1);
  // The optional allows reset() to end the override at a chosen point, before the checks.
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.event_pump = &pump});
  const std::int16_t result = RunReport("", "", "", base::JobRecord{});
  const bool cleaned = CleanUpExcel();
  environment.reset();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(cleaned);
  // Events are processed before the workbook is added, before the macro, after it and at the end
  // of the clean-up. All twelve macro arguments are empty, which leaves twelve bare separators
  // behind the macro name.
  EXPECT_EQ(script_->calls,
            (std::vector<std::string>{"Pump", "Add", "Pump",
                                      std::string("Run ") + kReportMacro + std::string(12, '|'),
                                      "Pump", "Close", "Visible false", "Pump"}));
}

// "Begin to run" is written between Add and the macro, so a failed Add leaves no such line, and a
// failed macro leaves it without its "End run".
TEST_F(ExcelSessionTest, ReportRunFailureLogsTheBareDescription) {
  ASSERT_TRUE(PrepareExcel());
  const struct {
    const char* fail;
    std::vector<std::string> lines;
  } cases[] = {
      {"Add", {"Add failed"}},
      {"Run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report",
       {"Begin to run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report",
        "Run Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    script_->fail = {c.fail};
    // With 1 scripted as the answer, the -1 below can only come from the failed operation.
    script_->answers[kReportMacro] = Variant::I2(1);
    ClearLog();
    EXPECT_EQ(RunReport("", "", "", base::JobRecord{}), -1);
    EXPECT_EQ(LogLines(), c.lines);
  }
}

// Processing events can run code that resets go_Excel, so a step that follows a pump has to look
// the application up again and fail with a log line when it is gone.
TEST_F(ExcelSessionTest, ApplicationReleasedByAPendingEventFailsTheNextStep) {
  // Releases the application at the given pump (1 = the first), as an event
  // that destroys the last report object would.
  class ReleasingPump final : public base::EventPump {
   public:
    explicit ReleasingPump(int at) : at_(at) {}
    void ProcessPendingEvents() override {
      // The equality releases the application once; later pumps only raise the count.
      if (++count_ == at_) base::State().go_Excel.reset();
    }

   private:
    int at_;
    int count_ = 0;
  };
  const std::string kNone = "There is no spreadsheet application";
  const std::string kBegin = std::string("Begin to run ") + kReportMacro;
  const struct {
    const char* name;
    int released_at;
    std::vector<std::string> lines;  // of the report run, then of the clean-up
  } cases[] = {
      {"before the workbook is added", 1, {kNone, kNone}},
      {"before the report macro runs", 2, {kBegin, kNone, kNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before left go_Excel empty, so each round needs a new application. It is prepared
    // before the pump is installed, which makes the first pump of RunReport number 1.
    ASSERT_TRUE(PrepareExcel());
    script_->answers[kReportMacro] = Variant::I2(1);
    ReleasingPump pump(c.released_at);
    base::ScopedEnvironment environment({.event_pump = &pump});
    ClearLog();
    EXPECT_EQ(RunReport("", "", "", base::JobRecord{}), -1);
    EXPECT_FALSE(CleanUpExcel());
    EXPECT_EQ(LogLines(), c.lines);
    EXPECT_EQ(base::State().go_Excel, nullptr);
  }
}

TEST_F(ExcelSessionTest, CleanUpClosesAndHidesEvenAfterTheCallerShowedIt) {
  ASSERT_TRUE(PrepareExcel());
  ASSERT_TRUE(SetExcelVisible(true));
  // Without this check, the hidden state tested below could simply be the one the preparation
  // left.
  ASSERT_TRUE(script_->visible);
  script_->calls.clear();
  EXPECT_TRUE(CleanUpExcel());
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"Close", "Visible false"}));
  EXPECT_FALSE(script_->visible);

  ClearLog();
  script_->fail = {"Close"};
  // A failed Close is enough to make the result false, and its description is the only line
  // written.
  EXPECT_FALSE(CleanUpExcel());
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Close failed"});
}

// PrepareExcel opens the add-in on each call, whereas fInitXLA opens it only along with a new
// application. fMail_Init runs both times.
TEST_F(ExcelSessionTest, InitXlaOpensTheAddinOnlyWhenItCreatesTheApplication) {
  Czu_Excel_Report report;
  EXPECT_EQ(report.fInitXLA(), 1);
  EXPECT_EQ(script_->calls,
            (std::vector<std::string>{"Create", "Visible false", "DisplayAlerts false",
                                      "Open " + AddinFile(),
                                      "Run Model_Report_Mail.xla!fMail_Init|" + folder_}));
  script_->calls.clear();
  EXPECT_EQ(report.fInitXLA(), 1);
  EXPECT_EQ(script_->calls,
            std::vector<std::string>{"Run Model_Report_Mail.xla!fMail_Init|" + folder_});
  EXPECT_TRUE(LogLines().empty()) << "fInitXLA writes none of the numbered lines";
}

// fInitXLA gives 1 even when a step fails, so a caller cannot learn of the failure from the
// result; the single log line is the only trace checked here.
TEST_F(ExcelSessionTest, InitXlaFailureIsOneLineAndStillOne) {
  const struct {
    const char* fail;
    const char* description;
  } cases[] = {
      {"Create", "Create failed"},
      {"Open", "Open failed"},
      {"Run Model_Report_Mail.xla!fMail_Init", "Run Model_Report_Mail.xla!fMail_Init failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    // Create and Open are attempted only for a new application, so a live one would leave their
    // faults without effect.
    ShutdownExcel();
    ClearLog();
    script_->fail = {c.fail};
    EXPECT_EQ(InitXla(), 1);
    EXPECT_EQ(LogLines(), std::vector<std::string>{"fInitXLA() gs_Install_Path = " + folder_ + " " +
                                                   c.description});
  }
}

TEST_F(ExcelSessionTest, VisibilitySwitchWithAndWithoutApplication) {
  Czu_Excel_Report report;
  bool show = true;
  // Without an application there is nothing to switch, and that counts as success.
  EXPECT_TRUE(report.fSetExcel_Visible(show));
  EXPECT_EQ(script_->created, 0) << "no application is created for the switch";
  // The caller's variable keeps its value; the switch does not write a result into it.
  EXPECT_TRUE(show);

  ASSERT_TRUE(PrepareExcel());
  EXPECT_TRUE(report.fSetExcel_Visible(show));
  EXPECT_TRUE(script_->visible);

  // One fault covers showing and hiding, because the fake looks up "Visible" for both and only the
  // recorded line differs.
  script_->fail = {"Visible"};
  ClearLog();
  bool hide = false;
  EXPECT_FALSE(report.fSetExcel_Visible(hide));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Visible failed"});
}

// An exact half goes to the even neighbour: 12.5 gives 12, 13.5 gives 14 and -2.5 gives -2, while
// 12.51 gives 13. A leading blank and text after the number are ignored. The 16-bit range is
// tested on the rounded value, so 32767.4 passes as 32767 and 32767.5 fails.
TEST_F(ExcelSessionTest, MajorVersionRoundsHalfToEven) {
  const struct {
    const char* text;
    std::optional<std::int16_t> major;
  } cases[] = {
      {"11.0", 11},
      {"16.0", 16},
      {"12.5", 12},
      {"13.5", 14},
      {"12.51", 13},
      {"11", 11},
      {"11.0a", 11},
      {"9.49x", 9},
      {" 15.0", 15},
      {"-2.5", -2},
      {"32767.4", 32767},
      {"32767.5", std::nullopt},
      {"40000", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::int16_t> major = MajorVersion(c.text);
    if (c.major) {
      ASSERT_TRUE(major.ok()) << major.status().message();
      EXPECT_EQ(*major, *c.major);
    } else {
      EXPECT_EQ(major.status().code(), base::StatusCode::kInvalidArgument);
      EXPECT_EQ(major.status().message(),
                "The version \"" + std::string(c.text) + "\" has no 16-bit major number");
    }
  }
}

// Whenever no usable version can be had, the answer is 12: without an application, with a number
// beyond 16 bits, or when the read fails.
TEST_F(ExcelSessionTest, VersionOfTheApplicationOrTwelve) {
  Czu_Excel_Report report;
  EXPECT_EQ(report.getExcelVersion(), 12) << "no application";
  ASSERT_TRUE(PrepareExcel());
  script_->version = "11.0";
  EXPECT_EQ(report.getExcelVersion(), 11);
  script_->version = "99999.0";
  EXPECT_EQ(report.getExcelVersion(), 12);
  // A valid version is scripted next to the fault, so 12 shows that the fallback was taken.
  script_->version = "14.0";
  script_->fail = {"Version"};
  ClearLog();
  EXPECT_EQ(report.getExcelVersion(), 12);
  EXPECT_TRUE(LogLines().empty());
}

// The empty string names no operation, so the first round runs without a fault. In the second, a
// failed Application.Quit stops neither the instance's own Quit nor the release of go_Excel.
TEST_F(ExcelSessionTest, ShutdownQuitsApplicationObjectThenInstanceEvenWhenOneFails) {
  for (const char* fail : {"", "Application.Quit"}) {
    SCOPED_TRACE(fail);
    ASSERT_TRUE(PrepareExcel());
    script_->calls.clear();
    script_->fail = {fail};
    ShutdownExcel();
    EXPECT_EQ(script_->calls, (std::vector<std::string>{"Application.Quit", "Quit"}));
    EXPECT_EQ(base::State().go_Excel, nullptr);
    script_->fail.clear();
  }
}

}  // namespace
}  // namespace tarvo::engine::testing
