// fWrite_Log: the line layout byte for byte, one file per day across
// midnight, every failure dropping the line without side effects, and lines
// from several processes appended whole; WriteLogLines: the same lines, kept
// together.

#include "base/log.h"

#include "base/clock.h"
#include "base/environment.h"
#include "base/process_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarvo::base {
namespace {

namespace fs = std::filesystem;

class SettableClock final : public Clock {
 public:
  LocalTime Now() const override { return now; }
  LocalTime now{2026, 3, 9, 7, 5, 3};
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> Tree(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    std::string templ = (fs::temp_directory_path() / "tarvo-log-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = templ;
    ResetState();
    environment_.emplace(Environment{.clock = &clock_});
  }
  ~LogTest() override {
    environment_.reset();
    ResetState();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Makes root_/install/ the install folder, with or without its log folder.
  fs::path Install(bool with_log_folder = true) {
    const fs::path install = root_ / "install";
    fs::create_directories(install);
    if (with_log_folder) fs::create_directory(install / "log");
    State().install_folder = install.string() + "/";
    return install;
  }

  std::string Today(const fs::path& install) {
    return ReadFile(install / "log" / "2026-03-09.log");
  }

  SettableClock clock_;
  std::optional<ScopedEnvironment> environment_;
  fs::path root_;
};

TEST_F(LogTest, LineLayout) {
  const fs::path install = Install();
  const struct {
    std::string message;
    std::string line;
  } cases[] = {
      {"fQuery: job 42 fetched", "2026-03-09 07:05:03  [DLL] fQuery: job 42 fetched\r\n"},
      {"", "2026-03-09 07:05:03  [DLL] \r\n"},
      {"two\r\nlines", "2026-03-09 07:05:03  [DLL] two\r\nlines\r\n"},
      {"Caf\xC3\xA9 \xE2\x82\xAC", "2026-03-09 07:05:03  [DLL] Caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {std::string(10000, 'x'), "2026-03-09 07:05:03  [DLL] " + std::string(10000, 'x') + "\r\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    fWrite_Log(c.message);
    expected += c.line;
    // Appended in call order; the earlier lines stay as they were.
    ASSERT_EQ(Today(install), expected) << "after message of " << c.message.size() << " bytes";
  }
}

TEST_F(LogTest, TimestampFieldsArePaddedToTwoDigits) {
  const fs::path install = Install();
  clock_.now = {2026, 3, 9, 0, 0, 0};
  fWrite_Log("a");
  clock_.now = {2026, 3, 9, 23, 59, 59};
  fWrite_Log("b");
  EXPECT_EQ(Today(install), "2026-03-09 00:00:00  [DLL] a\r\n2026-03-09 23:59:59  [DLL] b\r\n");
}

TEST_F(LogTest, MidnightStartsANewFile) {
  const fs::path install = Install();
  clock_.now = {2026, 12, 31, 23, 59, 59};
  fWrite_Log("last of the year");
  const std::string old_day = ReadFile(install / "log" / "2026-12-31.log");
  clock_.now = {2027, 1, 1, 0, 0, 0};
  fWrite_Log("first of the year");
  EXPECT_EQ(ReadFile(install / "log" / "2026-12-31.log"), old_day);
  EXPECT_EQ(old_day, "2026-12-31 23:59:59  [DLL] last of the year\r\n");
  EXPECT_EQ(ReadFile(install / "log" / "2027-01-01.log"),
            "2027-01-01 00:00:00  [DLL] first of the year\r\n");
  EXPECT_EQ(Tree(install / "log").size(), 2u);
}

// The file stays open between lines; a file removed or renamed away (by an
// operator, or by housekeeping) and a log folder removed are noticed at the
// next line.
TEST_F(LogTest, ALogFileTakenAwayIsOpenedAgainByName) {
  const fs::path install = Install();
  fWrite_Log("one");
  fs::remove(install / "log" / "2026-03-09.log");
  fWrite_Log("two");
  EXPECT_EQ(Today(install), "2026-03-09 07:05:03  [DLL] two\r\n");
  fs::rename(install / "log" / "2026-03-09.log", install / "log" / "kept.log");
  fWrite_Log("three");
  EXPECT_EQ(Today(install), "2026-03-09 07:05:03  [DLL] three\r\n");
  EXPECT_EQ(ReadFile(install / "log" / "kept.log"), "2026-03-09 07:05:03  [DLL] two\r\n");
  fs::remove_all(install / "log");
  fWrite_Log("dropped");
  EXPECT_TRUE(Tree(install).empty());
  // Another install folder gets its own file.
  fs::create_directories(root_ / "other" / "log");
  State().install_folder = (root_ / "other").string() + "/";
  fWrite_Log("elsewhere");
  EXPECT_EQ(ReadFile(root_ / "other" / "log" / "2026-03-09.log"),
            "2026-03-09 07:05:03  [DLL] elsewhere\r\n");
}

TEST_F(LogTest, MissingLogFolderCreatesNothing) {
  const fs::path install = Install(/*with_log_folder=*/false);
  fWrite_Log("dropped");
  EXPECT_TRUE(Tree(install).empty());
}

// With no install folder set, the line is dropped rather than written to a
// "log" folder relative to wherever the process happens to be.
TEST_F(LogTest, NoInstallFolderWritesNothing) {
  fs::create_directory(root_ / "log");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(root_);
  fWrite_Log("dropped");
  fs::current_path(old_cwd);
  EXPECT_TRUE(Tree(root_ / "log").empty());
}

// A file that cannot be opened (here a folder in its place, which fails even
// for root) drops the line; the next day's file works again.
TEST_F(LogTest, UnopenableFileDropsTheLineOnly) {
  const fs::path install = Install();
  fs::create_directory(install / "log" / "2026-03-09.log");
  fWrite_Log("dropped");
  EXPECT_TRUE(fs::is_directory(install / "log" / "2026-03-09.log"));
  clock_.now.day = 10;
  fWrite_Log("kept");
  EXPECT_EQ(ReadFile(install / "log" / "2026-03-10.log"), "2026-03-10 07:05:03  [DLL] kept\r\n");
}

// A FIFO in the file's place that nobody reads (opening it for writing would
// wait for a reader) drops the line instead of blocking the caller.
TEST_F(LogTest, FifoInPlaceOfTheFileDoesNotBlock) {
  const fs::path install = Install();
  ASSERT_EQ(mkfifo((install / "log" / "2026-03-09.log").c_str(), 0644), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);
    fWrite_Log("dropped");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fWrite_Log blocked";
}

// Runs write(p) in `count` child processes at once (p = 0 .. count - 1) and
// waits until each has ended well.
void InProcesses(int count, const std::function<void(int)>& write) {
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write(p);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Several processes log into one day's file at once: every line arrives
// whole, none is lost, and each process's lines keep their order.
TEST_F(LogTest, ConcurrentProcessesNeverTearLines) {
  const fs::path install = Install();
  constexpr int kProcesses = 8;
  constexpr int kLines = 300;
  const std::string padding(900, '.');
  InProcesses(kProcesses, [&](int p) {
    for (int i = 0; i < kLines; ++i) {
      fWrite_Log("p" + std::to_string(p) + " n" + std::to_string(i) + " " + padding);
    }
  });

  const std::string content = Today(install);
  std::map<int, int> next;  // process -> next expected line number
  std::size_t pos = 0, lines = 0;
  const std::string prefix = "2026-03-09 07:05:03  [DLL] p";
  while (pos < content.size()) {
    const std::size_t eol = content.find("\r\n", pos);
    ASSERT_NE(eol, std::string::npos) << "unterminated line at " << pos;
    const std::string line = content.substr(pos, eol - pos);
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << "torn line at " << pos;
    int p = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d n%d", &p, &n), 2) << line;
    ASSERT_EQ(line, prefix + std::to_string(p) + " n" + std::to_string(n) + " " + padding)
        << "line of process " << p << " mixed with another";
    ASSERT_EQ(n, next[p]) << "process " << p << " out of order";
    ++next[p];
    ++lines;
    pos = eol + 2;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kProcesses * kLines));
}

TEST_F(LogTest, LinesWrittenTogetherAreLaidOutAsSingleLines) {
  const fs::path install = Install();
  fWrite_Log("before");
  WriteLogLines({"222 gs_Install_Path=/opt/tarvo/", "", "Deal_Next1: gs_Install_Path=/opt/tarvo/"});
  WriteLogLines({});
  fWrite_Log("after");
  EXPECT_EQ(Today(install),
            "2026-03-09 07:05:03  [DLL] before\r\n"
            "2026-03-09 07:05:03  [DLL] 222 gs_Install_Path=/opt/tarvo/\r\n"
            "2026-03-09 07:05:03  [DLL] \r\n"
            "2026-03-09 07:05:03  [DLL] Deal_Next1: gs_Install_Path=/opt/tarvo/\r\n"
            "2026-03-09 07:05:03  [DLL] after\r\n");
}

TEST_F(LogTest, NoLineOfAnotherProcessComesBetweenLinesWrittenTogether) {
  const fs::path install = Install();
  constexpr int kProcesses = 6;
  constexpr int kPairs = 200;
  const std::string padding(700, '.');
  InProcesses(kProcesses, [&](int p) {
    for (int i = 0; i < kPairs; ++i) {
      const std::string tag = "p" + std::to_string(p) + " n" + std::to_string(i);
      WriteLogLines({tag + " first " + padding, tag + " second " + padding});
    }
  });

  const std::string content = Today(install);
  const std::string prefix = "2026-03-09 07:05:03  [DLL] ";
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < content.size();) {
    const std::size_t eol = content.find("\r\n", pos);
    ASSERT_NE(eol, std::string::npos) << "unterminated line at " << pos;
    lines.push_back(content.substr(pos, eol - pos));
    pos = eol + 2;
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kProcesses * kPairs));
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const std::size_t tag_end = lines[i].find(" first ");
    ASSERT_NE(tag_end, std::string::npos) << "line " << i << " is not the first of a pair";
    const std::string tag = lines[i].substr(prefix.size(), tag_end - prefix.size());
    EXPECT_EQ(lines[i], prefix + tag + " first " + padding);
    EXPECT_EQ(lines[i + 1], prefix + tag + " second " + padding) << "the pair of " << tag;
  }
}

}  // namespace
}  // namespace tarvo::base
