// New files that get a name only when complete, and never over another file:
// workers writing into one folder at the same time.
#include "atomic_file.h"

#include "tests/support/mail_installation.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class NewFileTest : public ::testing::TestWithParam<NewFile::Kind> {
 protected:
  std::optional<NewFile> Write(const std::string& text) {
    auto file = NewFile::Write(dir_.path(), "1_7", text, GetParam());
    EXPECT_TRUE(file) << file.status().message();
    if (!file) return std::nullopt;
    return std::move(*file);
  }
  tarvo::testing::TempDir dir_{"mailer-new-file"};
};

TEST_P(NewFileTest, IsNamedWhole_NeverOverAnotherFile_AndLeavesNothingWhenNotNamed) {
  {
    auto unnamed = Write("given up");
  }
  EXPECT_THAT(Names(dir_.path()), IsEmpty());

  auto first = Write("first");
  // Unnamed, nothing shows in the folder before the name (file systems of
  // Linux that the tests run on make unnamed files).
  const auto before = Names(dir_.path());
  if (GetParam() == NewFile::Kind::kHidden) {
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rfind(".1_7.", 0), 0u) << before[0];
  } else {
    EXPECT_THAT(before, IsEmpty());
  }
  ASSERT_EQ(first->Name(dir_.File("1_7.eml")), 0);
  auto second = Write("second");
  EXPECT_EQ(second->Name(dir_.File("1_7.eml")), EEXIST);
  EXPECT_EQ(tarvo::testing::ReadTextFile(dir_.File("1_7.eml")), "first");
  ASSERT_EQ(second->Name(dir_.File("1_7-2.eml")), 0);
  EXPECT_EQ(first->Name(dir_.File("1_7-3.eml")), EBADF);  // named once only

  struct stat st {};
  ASSERT_EQ(::stat(dir_.File("1_7-2.eml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first.reset();
  second.reset();
  EXPECT_THAT(Names(dir_.path()), ElementsAre("1_7-2.eml", "1_7.eml"));
  EXPECT_EQ(tarvo::testing::ReadTextFile(dir_.File("1_7-2.eml")), "second");
}

// Eight writers take names from one list at once, as the outbox delivery does:
// every text ends up whole under exactly one name, and nothing else is left.
TEST_P(NewFileTest, ConcurrentWritersEachGetTheirOwnName) {
  constexpr int kWriters = 8, kFilesEach = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string text = "writer " + std::to_string(w) + " file " + std::to_string(i) +
                                 std::string(4000, 'x');
        auto file = NewFile::Write(dir_.path(), "1_7", text, GetParam());
        ASSERT_TRUE(file) << file.status().message();
        int n = 1, rc = 0;
        do {
          rc = file->Name(dir_.File("1_7" + (n == 1 ? "" : "-" + std::to_string(n)) + ".eml"));
        } while (rc == EEXIST && ++n < 1000);
        ASSERT_EQ(rc, 0);
      }
    });
  }
  for (auto& t : writers) t.join();

  std::set<std::string> texts;
  const auto names = Names(dir_.path());
  ASSERT_EQ(names.size(), static_cast<size_t>(kWriters * kFilesEach));
  for (int n = 1; n <= kWriters * kFilesEach; ++n) {
    const fs::path p = dir_.File("1_7" + (n == 1 ? "" : "-" + std::to_string(n)) + ".eml");
    const std::string text = tarvo::testing::ReadTextFile(p);
    ASSERT_EQ(text.size(), text.find('x') + 4000) << p;  // whole
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(kWriters * kFilesEach));  // each once
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewFileTest,
                         ::testing::Values(NewFile::Kind::kUnnamedWherePossible,
                                           NewFile::Kind::kHidden),
                         [](const auto& info) {
                           return info.param == NewFile::Kind::kHidden ? "Hidden" : "Unnamed";
                         });

}  // namespace
}  // namespace tarvo::mailer
