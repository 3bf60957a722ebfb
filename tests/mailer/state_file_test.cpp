// The state file, job key order and the endpoint list.
#include "state_file.h"

#include "endpoints.h"
#include "mail_service.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StateFileTest : public ::testing::Test {
 protected:
  fs::path Path() const { return dir_.File("tarvo_excel_mail.state"); }
  // Sorted because directory_iterator promises no order, while ElementsAre compares position by
  // position.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  tarvo::testing::TempDir dir_{"mailer-state"};
  // The two endpoints differ in key, language and URL, so a mix-up between their saved states
  // would show.
  const Endpoint a_{"1", "ENGLISH", "http://127.0.0.1:1/a"};
  const Endpoint b_{"2", "FRENCH", "http://127.0.0.1:2/b"};
};

TEST_F(StateFileTest, SavedStateReadsBackPerEndpoint) {
  std::string error;
  auto state = StateFile::Load(Path(), &error);
  ASSERT_TRUE(state) << error;  // a missing file is an empty state
  EXPECT_EQ(state->Get(a_), EndpointState{});
  state->Set(a_, {"104", "", 0});
  // A negative last key, a filled second field and a nonzero count, so that each field has to
  // survive the file and not merely come back as its default.
  state->Set(b_, {"-3", "7", 2});
  ASSERT_TRUE(state->Save(&error)) << error;
  EXPECT_THAT(Files(), ElementsAre("tarvo_excel_mail.state"));  // no temporary left

  // Loads a second object from disk, so the values checked below come from the file and not from
  // the memory of the first.
  auto again = StateFile::Load(Path(), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->Get(a_), (EndpointState{"104", "", 0}));
  EXPECT_EQ(again->Get(b_), (EndpointState{"-3", "7", 2}));
  // The same key at another URL is another queue.
  EXPECT_EQ(again->Get(Endpoint{"1", "ENGLISH", "http://127.0.0.1:9/other"}), EndpointState{});
}

TEST_F(StateFileTest, DamagedLinesAreRefusedWithTheirNumber) {
  const char* damaged[] = {
      "1\thttp://x\t5\t\n",        // four fields
      "1\thttp://x\t5\t\tmany\n",  // attempts not a number
      "1\thttp://x\t5\t\t-1\n",    // negative attempts
      "\thttp://x\t5\t\t0\n",      // no endpoint key
      "1\thttp://x\t5\t\t0\textra\n",
  };
  for (const char* line : damaged) {
    SCOPED_TRACE(line);
    // The prefix is a comment, a blank line and one valid entry, which puts the damaged line at 4:
    // skipped lines count too. The unnamed stream closes at the end of the statement, so the text
    // is on disk before Load reads it, and trunc removes the previous case.
    std::ofstream(Path(), std::ios::trunc) << "# comment\n\n1\thttp://y\t1\t\t0\n" << line;
    std::string error;
    EXPECT_FALSE(StateFile::Load(Path(), &error));
    EXPECT_EQ(error, "the state file " + Path().string() +
                         " is damaged at line 4 (remove the line or the file to start again)");
  }
}

TEST_F(StateFileTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  std::string error;
  auto state = StateFile::Load(Path(), &error);
  ASSERT_TRUE(state);
  state->Set(a_, {"5", "", 0});
  ASSERT_TRUE(state->Save(&error));
  // A folder in the way of the rename: the old state is kept.
  const fs::path blocked = dir_.File("blocked");
  // Makes the state file's own path a folder with something in it.
  fs::create_directories(blocked / "tarvo_excel_mail.state" / "x");
  auto other = StateFile::Load(blocked / "tarvo_excel_mail.state", &error);
  ASSERT_FALSE(other);  // a folder is no state file
  // The parent folder does not exist, which Load treats like a missing file and answers with an
  // empty state. The failure comes only at Save, which must not create the folder.
  auto fresh = StateFile::Load(dir_.File("nowhere/tarvo_excel_mail.state"), &error);
  ASSERT_TRUE(fresh) << error;
  fresh->Set(a_, {"6", "", 0});
  EXPECT_FALSE(fresh->Save(&error));
  EXPECT_THAT(error,
              HasSubstr("the state file " + dir_.File("nowhere/tarvo_excel_mail.state").string() +
                        " cannot be written: "));
  EXPECT_FALSE(fs::exists(dir_.File("nowhere")));
  auto kept = StateFile::Load(Path(), &error);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Get(a_).last, "5");
  // The folder made above is listed as well; a leftover temporary would appear as a third name.
  EXPECT_THAT(Files(), ElementsAre("blocked", "tarvo_excel_mail.state"));
}

// Compared as text, "10" would come before "9". Leading zeros and the sign of zero do not count,
// and an empty key sorts before "1". The 30-digit pair differs only in its last digit and is too
// long for a 64-bit integer, so the comparison cannot go through one.
TEST(JobKeyTest, KeysCompareAsNumbers) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"", "", 0},       {"", "1", -1},
      {"1", "", 1},      {"9", "10", -1},
      {"010", "10", 0},  {"-5", "3", -1},
      {"-5", "-10", 1},  {"-0", "0", 0},
      {"101", "101", 0}, {"123456789012345678901234567890", "123456789012345678901234567891", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareKeys(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign, and the result is exactly -1, 0 or 1.
    EXPECT_EQ(CompareKeys(c.b, c.a), -c.order);
  }
  for (const char* good : {"0", "101", "-7"}) EXPECT_TRUE(IsKey(good)) << good;
  // A key is digits with an optional leading minus. The empty string is refused here although
  // CompareKeys accepts it.
  for (const char* bad : {"", "-", "1a", " 1", "1.5", "1'"}) EXPECT_FALSE(IsKey(bad)) << bad;
}

TEST(EndpointListTest, ReadsTheListFetWsdlCharAnswers) {
  // CDATA lets the first URL hold & and < unescaped, and they must come out unchanged. The second
  // entry has no key and the third no language.
  const std::string xml =
      "<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n"
      "<WSDLS><PK_NO><![CDATA[7]]></PK_NO><CHAR><![CDATA[ENGLISH]]></CHAR><WSDL><![CDATA[http://"
      "h:1/a?x=1&y=<2>]]></WSDL></WSDLS>\r\n"
      "<WSDLS><PK_NO><![CDATA[]]></PK_NO><CHAR><![CDATA[FRENCH]]></CHAR><WSDL><![CDATA[http://"
      "h:2/b]]></WSDL></WSDLS>\r\n"
      "<WSDLS><PK_NO><![CDATA[9]]></PK_NO><CHAR><![CDATA[]]></CHAR><WSDL><![CDATA[http://"
      "h:3/c]]></WSDL></WSDLS>\r\n</DATA>";
  std::string error;
  std::vector<std::string> skipped;
  const auto list = ParseEndpointList(xml, &error, &skipped);
  ASSERT_TRUE(list) << error;
  // An empty CHAR is kept as an empty language, but an entry without a key is dropped and the rest
  // of the list still read.
  EXPECT_THAT(*list, ElementsAre(Endpoint{"7", "ENGLISH", "http://h:1/a?x=1&y=<2>"},
                                 Endpoint{"9", "", "http://h:3/c"}));
  // The number is the entry's position counted from 1, as there is no key to name it by.
  EXPECT_THAT(skipped, ElementsAre("endpoint 2 of the list has no PK_NO; skipped"));

  const auto empty = ParseEndpointList(
      "<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n</DATA>", &error, &skipped);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Unlike the empty DATA element above, these are errors: no text, an element left open, and a
  // different root.
  for (const char* bad : {"", "<DATA>", "<OTHER/>"}) {
    SCOPED_TRACE(bad);
    // Cleared so that a message left by the previous case cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(ParseEndpointList(bad, &error, &skipped));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace tarvo::mailer
