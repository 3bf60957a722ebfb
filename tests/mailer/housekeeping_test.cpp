// Housekeeping of the mail service with a fake clock: which log files,
// reports and leftover temporary files go, and that nothing else does.
#include "housekeeping.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using ::testing::HasSubstr;

// Each test gets a fresh directory tree, a stream that collects the messages and a clock it can
// move. Tests fill the folders through Make, run Housekeeping on them, then compare what Names
// finds with the expected set, so a file wrongly removed fails a test just as one wrongly kept
// does.
class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    root_ = std::make_unique<tarvo::testing::TempDir>("housekeeping");
    folders_ = {root_->File("log"), root_->File("reports"), root_->File("outbox")};
    for (const fs::path& f : {folders_.log, folders_.reports, folders_.outbox}) {
      fs::create_directories(f);
    }
    fs::create_directories(root_->File("outside"));
    // The links planted in the log and reports folders point at this file. Its name carries an old
    // log date, so only its place outside the folders and the link in between set it apart.
    std::ofstream(root_->File("outside/2020-01-01.log")) << "not ours";
  }
  void TearDown() override { ::unsetenv("TZ"); }

  // 2026-03-20 12:00 UTC, moved by the tests.
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days(std::chrono::year(2026) / 3 / 20) + hours(12);
  // The lambda reads now_ at each call, so a test can move the time after Housekeeping is built.
  // It holds this, so it must not outlive the fixture.
  Housekeeping::Clock Clock() {
    return [this] { return now_; };
  }

  // Age counts back from now_, not from the machine's clock. The time is set after the write
  // because writing would stamp the file with the real time.
  fs::path Make(const fs::path& file, std::chrono::hours age = hours(0)) {
    std::ofstream(file) << "x";
    const auto when = std::chrono::file_clock::from_sys(now_ - age);
    fs::last_write_time(file, when);
    return file;
  }

  // The names left in a folder.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  std::unique_ptr<tarvo::testing::TempDir> root_;
  HousekeepingFolders folders_;
  std::ostringstream out_;
};

TEST_F(HousekeepingTest, LogFilesOlderThanTheKeptDaysGoAndNothingElse) {
  struct Case {
    const char* keep;
    std::set<std::string> left;
  } cases[] = {
      // Today is 2026-03-20; 90 days before is 2025-12-20.
      {"", {"2025-12-20.log", "2026-03-12.log", "2026-03-13.log", "2026-03-20.log", "notes.txt",
            "2025-01-01.log.bak", "2019-01-01.log", "2019-01-02.log", "2025-02-30.log"}},
      {" 7 ", {"2026-03-13.log", "2026-03-20.log", "notes.txt", "2025-01-01.log.bak",
               "2019-01-01.log", "2019-01-02.log", "2025-02-30.log"}},
      {"soon", {"2025-12-19.log", "2025-12-20.log", "2026-03-12.log", "2026-03-13.log",
                "2026-03-20.log", "notes.txt", "2025-01-01.log.bak", "2019-01-01.log",
                "2019-01-02.log", "2025-02-30.log"}},
  };
  // The folder is rebuilt for each case, since the case before has removed files from it.
  for (const Case& c : cases) {
    fs::remove_all(folders_.log);
    fs::create_directories(folders_.log);
    for (const char* name : {"2025-12-19.log", "2025-12-20.log", "2026-03-12.log",
                             "2026-03-13.log", "2026-03-20.log", "notes.txt",
                             "2025-01-01.log.bak", "2025-02-30.log"}) {
      // Every file is stamped with the current fake time, so the date in the name must decide.
      // With 7 days, 2026-03-13 is exactly on the limit and stays, while 2026-03-12 goes.
      // 2025-02-30 is no calendar date and stays.
      Make(folders_.log / name);
    }
    fs::create_directories(folders_.log / "2019-01-01.log");  // a folder is never removed
    fs::create_symlink(root_->File("outside/2020-01-01.log"), folders_.log / "2019-01-02.log");
    // A new object per case is needed: the daily part runs once per day and now_ does not move
    // here.
    Housekeeping housekeeping(out_, Clock());
    housekeeping.RunDaily(folders_, c.keep, "", {});
    EXPECT_EQ(Names(folders_.log), c.left) << "MAIL_LOG_KEEP_DAYS '" << c.keep << "'";
  }
  EXPECT_TRUE(fs::exists(root_->File("outside/2020-01-01.log")));
  EXPECT_THAT(out_.str(), HasSubstr("MAIL_LOG_KEEP_DAYS 'soon' is not a whole number of days"));
}

// Reports are judged by modification time, as their names hold no date: with a limit of 30 days,
// 31 is old and 29 is young.
TEST_F(HousekeepingTest, OldReportsGoUnlessARetryStillNeedsThem) {
  Make(folders_.reports / "1_101.xlsx", hours(24 * 31));  // old
  Make(folders_.reports / "1_102.xlsx", hours(24 * 31));  // old, but a pending retry
  Make(folders_.reports / "2_101.xlsx", hours(24 * 29));  // young
  Make(folders_.reports / "summary.xlsx", hours(24 * 99));  // not a report of a job
  fs::create_symlink(root_->File("outside/2020-01-01.log"), folders_.reports / "3_7.xlsx");
  Housekeeping housekeeping(out_, Clock());
  std::vector<std::string> asked;
  // The callback gets the two halves of the file name, "1" and "102" for 1_102.xlsx, and returning
  // true keeps the report.
  housekeeping.RunDaily(folders_, "", "30", [&](const std::string& e, const std::string& j) {
    asked.push_back(e + "_" + j);
    return e == "1" && j == "102";
  });
  EXPECT_EQ(Names(folders_.reports),
            (std::set<std::string>{"1_102.xlsx", "2_101.xlsx", "summary.xlsx", "3_7.xlsx"}));
  // Only old reports are asked about, so 2_101 is absent. The order is left open because directory
  // iteration promises none.
  EXPECT_THAT(asked, ::testing::UnorderedElementsAre("1_101", "1_102"));
  EXPECT_THAT(out_.str(), HasSubstr("removed " + (folders_.reports / "1_101.xlsx").string() +
                                    " (report older than 30 days)"));
}

TEST_F(HousekeepingTest, TheDailyPartRunsOncePerDay) {
  Housekeeping housekeeping(out_, Clock());
  // This run finds nothing to remove but still uses up the day, so the old log made next survives
  // the second call.
  EXPECT_EQ(housekeeping.RunDaily(folders_, "1", "", {}), 0);
  Make(folders_.log / "2026-03-10.log");
  EXPECT_EQ(housekeeping.RunDaily(folders_, "1", "", {}), 0) << "the same day again";
  EXPECT_TRUE(fs::exists(folders_.log / "2026-03-10.log"));
  now_ += hours(24);
  EXPECT_EQ(housekeeping.RunDaily(folders_, "1", "", {}), 1);
  EXPECT_FALSE(fs::exists(folders_.log / "2026-03-10.log"));
}

// A leftover has a dot, two numbers joined by an underscore, and a last part of six characters.
// AbC12 is one too short, and x is no number.
TEST_F(HousekeepingTest, LeftoverTemporaryFilesGoAtStart) {
  for (const char* name : {".1_101.AbC123", "1_101.eml", ".hidden", ".1_101.AbC12", ".x_1.AbC123"}) {
    Make(folders_.outbox / name);
  }
  for (const char* name : {".1_101.xlsx.Zz9999", "1_101.xlsx", ".1_101.xlsx"}) {
    Make(folders_.reports / name);
  }
  Make(folders_.log / ".1_101.AbC123");  // the log folder holds no temporary files of ours
  Housekeeping housekeeping(out_, Clock());
  // One file goes from the outbox and one from the reports, although both are brand new by the
  // fake clock: age plays no part here.
  EXPECT_EQ(housekeeping.RemoveLeftovers(folders_), 2);
  EXPECT_EQ(Names(folders_.outbox),
            (std::set<std::string>{"1_101.eml", ".hidden", ".1_101.AbC12", ".x_1.AbC123"}));
  EXPECT_EQ(Names(folders_.reports), (std::set<std::string>{"1_101.xlsx", ".1_101.xlsx"}));
  EXPECT_EQ(Names(folders_.log), (std::set<std::string>{".1_101.AbC123"}));
}

}  // namespace
}  // namespace tarvo::mailer
