// The delivery record, job key order and the endpoint list.
#include "delivery_record.h"

#include "endpoints.h"
#include "mail_service.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads in binary mode, so NUL bytes and line ends arrive unchanged.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The record's lines: the file up to its first NUL byte (the rest is room
// kept ready for further lines).
std::string Lines(const fs::path& p) {
  // Without a NUL byte find returns npos, and substr then gives the whole file, so this also works
  // on a record that has no spare room.
  const std::string all = ReadAll(p);
  return all.substr(0, all.find('\0'));
}

// The record file lives in a folder of each test's own. Calling Open again on the same path plays
// the restart of the program.
class DeliveryRecordTest : public ::testing::Test {
 protected:
  // Writes `text` where the next line would go, as a crash can leave it.
  void WriteAtEnd(const std::string& text) {
    // The write position is the end of the lines and not the end of the file, because spare NUL
    // bytes can follow the lines. Opening with in and out together keeps the existing content.
    const std::size_t end = Lines(Path()).size();
    std::fstream f(Path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(end));
    f << text;
  }
  fs::path Path() const { return dir_.File("tarvo_excel_mail.record"); }
  // Returns null after a recorded failure; otherwise the caller owns the open record.
  std::unique_ptr<DeliveryRecord> Open() {
    auto r = DeliveryRecord::Open(Path());
    EXPECT_TRUE(r) << r.status().message();
    return r ? std::move(*r) : nullptr;
  }
  tarvo::testing::TempDir dir_{"mailer-record"};
  // Both endpoints have the same key and character set and differ in the URL alone, which the
  // tests use to show that the URL is part of a queue's identity.
  const Endpoint a_{"1", "ENGLISH", "http://h:1/ws"};
  // Another URL under the same key is another queue; a URL with a tab survives.
  const Endpoint b_{"1", "ENGLISH", "http://h:2/ws\tx\\y"};
};

// The first block writes and then closes the record at its brace. What the second Open finds has
// therefore come from the file and not from memory.
TEST_F(DeliveryRecordTest, EveryChangeSurvivesAReopen) {
  {
    auto r = Open();
    ASSERT_TRUE(r->SetPosition(a_, "4"));
    ASSERT_TRUE(r->Sent(a_, "5"));
    JobEntry d;
    d.first_failure = 100;
    d.tries = 2;
    d.next_try = 220;
    // The record is made of lines with fields split by tabs, so a tab, a line feed and a backslash
    // are the characters that would break it unless they are escaped.
    d.reason = "450 4.2.0 Greylisted\tnow\nand\\then";
    ASSERT_TRUE(r->Deferred(a_, "6", d));
    ASSERT_TRUE(r->GivenUp(b_, "7", false, "550 no"));
    ASSERT_TRUE(r->Sent(b_, "8"));
    // Finished removes the job: Find(b_, "8") below gives null although Sent was recorded for it.
    ASSERT_TRUE(r->Finished(b_, "8"));
  }
  auto r = Open();
  EXPECT_EQ(r->Position(a_), "4");
  // Job entries do not move the position. The second endpoint had entries but no SetPosition, so
  // its position is still empty.
  EXPECT_EQ(r->Position(b_), "");
  ASSERT_NE(r->Find(a_, "5"), nullptr);
  EXPECT_EQ(r->Find(a_, "5")->state, JobEntry::State::kSent);
  ASSERT_NE(r->Find(a_, "6"), nullptr);
  EXPECT_EQ(r->Find(a_, "6")->reason, "450 4.2.0 Greylisted\tnow\nand\\then");
  EXPECT_EQ(r->Find(a_, "6")->next_try, 220);
  EXPECT_EQ(r->Find(a_, "6")->tries, 2);
  ASSERT_NE(r->Find(b_, "7"), nullptr);
  EXPECT_FALSE(r->Find(b_, "7")->reported);
  EXPECT_EQ(r->Find(b_, "8"), nullptr);
  // Job 7 was given up at the other endpoint, so finding it here would mean that the two queues
  // are mixed.
  EXPECT_EQ(r->Find(a_, "7"), nullptr);
}

// The two cases differ in the line end. A last line without one was cut off while being written
// and is dropped; a finished line that cannot be read makes Open fail.
TEST_F(DeliveryRecordTest, ALineCutByACrashIsDroppedAndADamagedLineStopsTheStart) {
  {
    auto r = Open();
    ASSERT_TRUE(r->Sent(a_, "5"));
  }
  // A crash in the middle of the next append.
  WriteAtEnd("S\t1\thttp://h:1/ws\t6\t17");
  {
    auto r = Open();
    EXPECT_NE(r->Find(a_, "5"), nullptr);
    EXPECT_EQ(r->Find(a_, "6"), nullptr);
    // The new line takes the place of the cut one. If it were appended behind the remains, the two
    // would join into one unreadable line.
    ASSERT_TRUE(r->Sent(a_, "7"));  // appended after the dropped part
  }
  EXPECT_NE(Open()->Find(a_, "7"), nullptr);
  WriteAtEnd("Z\tnonsense\n");
  const auto damaged = DeliveryRecord::Open(Path());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.status().code(), base::StatusCode::kCorruption);
  EXPECT_THAT(damaged.status().message(),
              HasSubstr("is damaged: line 4 is damaged (move the file away"));
}

// Each round leaves nothing alive except the position, so the file can shrink to a few lines
// whenever it is rewritten.
TEST_F(DeliveryRecordTest, ALongJournalIsRewrittenWithTheLiveEntriesOnly) {
  auto r = Open();
  r->set_flush(false);  // durability is not what this shows
  for (int i = 1; i <= 3000; ++i) {
    ASSERT_TRUE(r->Sent(a_, std::to_string(i)));
    ASSERT_TRUE(r->Finished(a_, std::to_string(i)));
    ASSERT_TRUE(r->SetPosition(a_, std::to_string(i)));
  }
  ASSERT_TRUE(r->Sent(a_, "3001"));
  // The limit is 40000 bytes. The 3000 sent lines alone, at 19 bytes or more each for mark, key,
  // URL and job, would take over 57000 if they were all kept.
  EXPECT_LT(Lines(Path()).size(), 1000u * 40);
  // Opened while the first record is still open, so this reads what has reached the file so far.
  auto again = Open();
  EXPECT_EQ(again->Position(a_), "3000");
  EXPECT_THAT(again->Jobs(a_), ElementsAre("3001"));
}

TEST_F(DeliveryRecordTest, ManyLiveEntriesGrowTheFileBeyondItsRoom) {
  {
    auto r = Open();
    r->set_flush(false);
    // No job is finished, so rewriting cannot drop any of them and the file itself has to grow.
    for (int i = 1; i <= 9000; ++i) ASSERT_TRUE(r->Sent(a_, std::to_string(i)));
  }
  // 256 KiB is 262144 bytes, about 29 for each of the 9000 entries.
  EXPECT_GT(Lines(Path()).size(), 256u * 1024);
  EXPECT_EQ(Open()->Jobs(a_).size(), 9000u);
}

// The mark at the start of a line sets its fields: P a position, S a sent job, D a deferred one, G
// one given up.
TEST(RecordParseTest, ReadsOnlyWellFormedLines) {
  const auto ok = ParseRecord(
      "tarvo_excel_mail delivery record "
      "1\nP\t1\tu\t5\nD\t1\tu\t6\t1\t1\t2\tr\\tx\nG\t1\tu\t7\t1\tno\n");
  ASSERT_TRUE(ok) << ok.status().message();
  // The header counts as a line: one header and the P, D and G lines make 4.
  EXPECT_EQ(ok->lines, 4u);
  // Each text breaks one rule, among them a P line without its position, a job key that is no
  // number, a G flag of 2 and a negative count. The message gives the line counted from the header
  // as 1.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"other header\n", "line 1 is damaged"},
      {"tarvo_excel_mail delivery record 1\nP\t1\tu\n", "line 2 is damaged"},
      {"tarvo_excel_mail delivery record 1\nS\t1\tu\tx1\t5\n", "line 2 is damaged"},
      {"tarvo_excel_mail delivery record 1\nG\t1\tu\t7\t2\tno\n", "line 2 is damaged"},
      {"tarvo_excel_mail delivery record 1\nD\t1\tu\t6\t1\t-1\t2\tr\n", "line 2 is damaged"},
      {"tarvo_excel_mail delivery record 1\nP\t1\tu\t5\nX\t1\tu\\q\t6\n", "line 3 is damaged"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseRecord(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.status().code(), base::StatusCode::kCorruption);
    EXPECT_EQ(parsed.status().message(), c.message);
  }
}

// Job keys are decimal strings that may be longer than any integer type, as the 30-digit pair
// shows. Leading zeros do not count, -0 equals 0, and an empty key sorts before 1.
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
    // Swapping the arguments must flip the sign, and the results are compared as exactly -1, 0 or
    // 1.
    EXPECT_EQ(CompareKeys(c.b, c.a), -c.order);
  }
  // CompareKeys takes an empty key, as in a queue with no position yet, but IsKey refuses it as
  // the key of a job.
  for (const char* good : {"0", "101", "-7"}) EXPECT_TRUE(IsKey(good)) << good;
  for (const char* bad : {"", "-", "1a", " 1", "1.5", "1'"}) EXPECT_FALSE(IsKey(bad)) << bad;
}

TEST(EndpointListTest, ReadsTheListFetWsdlCharAnswers) {
  // The values stand in CDATA sections, so the & and the <2> of the first URL are plain text and
  // must come out unchanged.
  const std::string xml =
      "<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n"
      "<WSDLS><PK_NO><![CDATA[7]]></PK_NO><CHAR><![CDATA[ENGLISH]]></CHAR><WSDL><![CDATA[http://"
      "h:1/a?x=1&y=<2>]]></WSDL></WSDLS>\r\n"
      "<WSDLS><PK_NO><![CDATA[]]></PK_NO><CHAR><![CDATA[FRENCH]]></CHAR><WSDL><![CDATA[http://"
      "h:2/b]]></WSDL></WSDLS>\r\n"
      "<WSDLS><PK_NO><![CDATA[9]]></PK_NO><CHAR><![CDATA[]]></CHAR><WSDL><![CDATA[http://"
      "h:3/c]]></WSDL></WSDLS>\r\n</DATA>";
  std::vector<std::string> skipped;
  const auto list = ParseEndpointList(xml, &skipped);
  ASSERT_TRUE(list) << list.status().message();
  // The second entry has no PK_NO and is left out with a note. The third lacks only its CHAR and
  // stays, with an empty character set.
  EXPECT_THAT(*list, ElementsAre(Endpoint{"7", "ENGLISH", "http://h:1/a?x=1&y=<2>"},
                                 Endpoint{"9", "", "http://h:3/c"}));
  // The number in the note counts all entries of the list from 1, including the good ones.
  EXPECT_THAT(skipped, ElementsAre("endpoint 2 of the list has no PK_NO; skipped"));

  // A DATA element with nothing in it is a valid empty list, unlike an empty text or a missing
  // DATA element below, which are failures.
  const auto empty =
      ParseEndpointList("<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n</DATA>", &skipped);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The XML parser's own description follows "is not XML: ".
  const struct {
    const char* xml;
    const char* message;
  } bad[] = {
      {"", "the endpoint list is not XML: "},
      {"<DATA>", "the endpoint list is not XML: "},
      {"<OTHER/>", "the endpoint list has no DATA element"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.xml);
    const auto parsed = ParseEndpointList(c.xml, &skipped);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.status().code(), base::StatusCode::kCorruption);
    EXPECT_THAT(parsed.status().message(), ::testing::StartsWith(c.message));
  }
}

}  // namespace
}  // namespace tarvo::mailer
