// The report add-in's run: names that may become file names, model files,
// binding of the job's values into the query, and the workbook it writes, read
// back by an independent reader. The service is a fake that answers a row set.
#include "codec/payload.h"
#include "codec/rowset.h"
#include "parts_folder.h"
#include "pending_file.h"
#include "query_binding.h"
#include "report_job.h"
#include "report_model.h"
#include "safe_name.h"
#include "tests/support/xlsx_reader.h"
#include "xlsx_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::addin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// Dots are accepted one at a time, so x.y.z passes while "..", "../x" and a..b do not; separators,
// blanks, colons and non-ASCII letters are refused as well.
TEST(SafeNameTest, OnlyPlainFileNamePartsPass) {
  for (const char* ok : {"SALES_MONTHLY", "a-b.c", "101", "x.y.z", "Z"}) {
    EXPECT_TRUE(IsSafeFileNamePart(ok)) << ok;
  }
  // The length is given because a std::string built from the literal alone would stop at the NUL
  // and hold just "a".
  const std::string with_nul("a\0b", 3);
  // The list holds std::string, not const char* as above, so that the NUL inside with_nul reaches
  // the call.
  for (const std::string& bad :
       {std::string(""), std::string("."), std::string(".."), std::string("../x"),
        std::string("a/b"), std::string("a\\b"), std::string("a..b"), std::string("a b"),
        std::string("é"), std::string("a:b"), with_nul}) {
    EXPECT_FALSE(IsSafeFileNamePart(bad)) << bad;
  }
}

TEST(QueryBindingTest, ReplacesWholePlaceholdersOutsideLiterals) {
  // O'Brien carries a quote so that the doubling inside the bound literal shows: it must come out
  // as 'O''Brien'.
  const BindValues v{{"PK_NO", "101"}, {"NAME", "O'Brien"}, {"ORG_ID", "ORG1"}};
  const struct {
    const char* query;
    const char* bound;
  } cases[] = {
      {"select * from t where PK_NO = :PK_NO", "select * from t where PK_NO = '101'"},
      {"where n=:NAME and o=:ORG_ID", "where n='O''Brien' and o='ORG1'"},
      {"where x = ':PK_NO'", "where x = ':PK_NO'"},              // inside a literal
      {"where x = 'it''s :PK_NO'", "where x = 'it''s :PK_NO'"},  // doubled quote inside
      {"select \":PK_NO\" from t", "select \":PK_NO\" from t"},  // quoted name
      {"select `:PK_NO`, [:PK_NO] from t", "select `:PK_NO`, [:PK_NO] from t"},
      {"where a = :PK_NO\xc3\xa9", "where a = :PK_NO\xc3\xa9"},  // longer, non-ASCII
      {"where a = \xc3\xa9:PK_NO", "where a = \xc3\xa9:PK_NO"},  // not a whole word
      {"where a = :PK_NO||'x'", "where a = '101'||'x'"},
      {"-- :PK_NO\nselect :PK_NO", "-- :PK_NO\nselect '101'"},  // line comment
      {"/* :PK_NO */ :PK_NO", "/* :PK_NO */ '101'"},            // block comment
      {"where a = :PK_NOX", "where a = :PK_NOX"},               // longer name
      {"where a = :UNKNOWN", "where a = :UNKNOWN"},             // not a job value
      {"select x::PK_NO", "select x::PK_NO"},                   // cast
      {"select a:PK_NO", "select a:PK_NO"},                     // not a whole word
      {"(:PK_NO,:ORG_ID)", "('101','ORG1')"},
      {"where x = 'open", "where x = 'open"},  // unterminated literal
  };
  // The whole query is compared, which checks the replaced placeholders and also that the text
  // around them is left byte for byte as it was.
  for (const auto& c : cases) EXPECT_EQ(BindQuery(c.query, v), c.bound) << c.query;
}

// Column A sets each attribute, B gives just its name and so shows the defaults, and C sets a type
// without a header or width.
TEST(ReportModelTest, ReadsTitleQueryAndColumns) {
  const auto m = ParseReportModel(
      "<report><title>Stock</title><query>select A from t</query><columns>"
      "<column name=\"A\" header=\"Item\" type=\"number\" width=\"20.5\"/>"
      "<column name=\"B\"/><column name=\"C\" type=\"date\"/></columns></report>");
  // A fatal check, since m is dereferenced from here on; the size check below guards the indexing
  // in the same way.
  ASSERT_TRUE(m) << m.status().message();
  EXPECT_EQ(m->title, "Stock");
  EXPECT_EQ(m->query, "select A from t");
  ASSERT_EQ(m->columns.size(), 3u);
  EXPECT_EQ(m->columns[0].header, "Item");
  EXPECT_EQ(m->columns[0].type, ColumnType::kNumber);
  EXPECT_DOUBLE_EQ(m->columns[0].width, 20.5);
  // Without a header attribute the column's name becomes its heading; the type then falls back to
  // text and the width to 12.
  EXPECT_EQ(m->columns[1].header, "B");
  EXPECT_EQ(m->columns[1].type, ColumnType::kText);
  EXPECT_DOUBLE_EQ(m->columns[1].width, 12);
  EXPECT_EQ(m->columns[2].type, ColumnType::kDate);
}

// Apart from the first two documents, each model is well-formed and breaks a single rule, so the
// reason found in the message belongs to that rule. For a bad type or width the message must also
// quote the value, as in width '9x'.
TEST(ReportModelTest, InvalidModelsSayWhy) {
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<report><query>x</query>", "not well-formed XML"},
      {"<other/>", "no <report> element"},
      {"<report><columns><column name=\"A\"/></columns></report>", "no <query>"},
      {"<report><query>x</query></report>", "lists no <column>"},
      {"<report><query>x</query><columns><column header=\"H\"/></columns></report>", "has no name"},
      {"<report><query>x</query><columns><column name=\"A\" type=\"money\"/></columns></report>",
       "unknown type 'money'"},
      {"<report><query>x</query><columns><column name=\"A\" width=\"0\"/></columns></report>",
       "width '0'"},
      {"<report><query>x</query><columns><column name=\"A\" width=\"9x\"/></columns></report>",
       "width '9x'"},
  };
  for (const auto& c : cases) {
    const auto m = ParseReportModel(c.xml);
    EXPECT_FALSE(m) << c.xml;
    EXPECT_THAT(m.status().message(), HasSubstr(c.reason)) << c.xml;
  }
}

TEST(ValueReadingTest, NumbersAndDates) {
  EXPECT_EQ(ParseNumber("42"), 42.0);
  // Blanks around the number are allowed, and -1.5e3 is read as -1.5 times 1000.
  EXPECT_EQ(ParseNumber(" -1.5e3 "), -1500.0);
  EXPECT_EQ(ParseNumber("+7"), 7.0);
  // A result that tests false means no number. nan and inf are refused although strtod would take
  // them, 1e999 is beyond the range of a double, and 12a shows that a valid beginning is not
  // enough.
  for (const char* bad : {"", "1,5", "12a", "nan", "inf", "1e999", "--1"}) {
    EXPECT_FALSE(ParseNumber(bad)) << bad;
  }
  // The fraction belongs to the seconds: 30.25 must come back as one value, not be cut to 30.
  const auto d = ParseDate("2026-02-28 13:45:30.25");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2026);
  EXPECT_EQ(d->day, 28);
  EXPECT_EQ(d->minute, 45);
  EXPECT_DOUBLE_EQ(d->second, 30.25);
  EXPECT_TRUE(d->has_time);
  // 2024 is a leap year and 2026 is not, so 29 February passes here and fails in the list below.
  EXPECT_TRUE(ParseDate("2024-02-29"));
  // A T may stand in place of the blank, and the seconds may be left out.
  EXPECT_TRUE(ParseDate("2026-10-08T07:30"));
  // Month and day need two digits and the year four. 1899-12-31 is a real day but lies before the
  // accepted range, and the last entry ends in a colon with no seconds after it.
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-1-01", "26-01-01", "2026-01-01 25:00",
                          "2026-01-01 10:60", "2026-01-01x", "1899-12-31", "2026-01-01 10:00:"}) {
    EXPECT_FALSE(ParseDate(bad)) << bad;
  }
}

// Answers the query with a fixed row set (or a failure) and records the SQL.
class FakeService final : public QueryService {
 public:
  // Must be set before Query is called, as an empty std::function throws when called. A test can
  // replace it with one that returns other data or throws.
  std::function<std::string()> answer;
  // One entry for each call, its four arguments joined by blanks, so a test can compare the whole
  // call with a single string.
  std::vector<std::string> queries;
  std::string Query(const std::string& wsdl, const std::string& char_set,
                    const std::string& password, const std::string& sql) override {
    // Recorded before the answer runs, so a call whose answer throws is still counted; the service
    // error case in FailuresLeaveNothingBehind needs that.
    queries.push_back(wsdl + " " + char_set + " " + password + " " + sql);
    return answer();
  }
};

// Gives a test its own folder tree, a valid model, job arguments and a service answer that
// together produce a report. A test then changes just the part it is about.
class ProduceReportTest : public ::testing::Test {
 protected:
  // FailuresLeaveNothingBehind calls this again between its cases, so it has to put back whatever
  // a case may have changed, not just fill in fresh members.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char tmpl[] = "/tmp/addin_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "models");
    fs::create_directories(dir_ / "reports");
    settings_.initialised = true;
    settings_.model_path = (dir_ / "models").string();
    // This folder ends in a slash and the model folder does not. The path expected in
    // WritesTheRowsOfTheModelsQuery has a single slash before the file name.
    settings_.mail_file_path = (dir_ / "reports").string() + "/";
    settings_.service_password = "pw";
    service_.queries.clear();
    // :LOC_NAME stands once as a placeholder and once inside a literal, so the recorded SQL shows
    // that just the first is bound.
    WriteModel("STOCK",
               "<report><title>Stock levels</title>"
               "<query>select * from demo_stock where LOC = :LOC_NAME and x = ':LOC_NAME'</query>"
               "<columns>"
               "<column name=\"ITEM_CODE\" header=\"Item\" type=\"text\" width=\"14\"/>"
               "<column name=\"ON_HAND\" header=\"On hand\" type=\"number\" width=\"10\"/>"
               "<column name=\"COUNTED\" header=\"Counted\" type=\"date\" width=\"18\"/>"
               "</columns></report>");
    // The values are matched to the members by position, so their order must follow the
    // declaration of ReportArguments. 7 and 103 come back in the report's name, 7_103.xlsx.
    args_ = {"7",
             "http://127.0.0.1:1/svc",
             "ENGLISH",
             "103",
             "U003",
             "cnguyen",
             "C. Nguyen",
             "ORG1",
             "Tarvo Ltd",
             "L02",
             "O'Neil store",
             "STOCK"};
    // The four rows differ on purpose: a plain one, one with a negative number and a time of day,
    // one with escaped characters, a non-number and an empty date, and one with its first column
    // alone.
    service_.answer = [] {
      return codec::EncodeRowSetPayload(
          "<rowset>"
          "<row><ITEM_CODE>G-200</ITEM_CODE><ON_HAND>15</ON_HAND><COUNTED>2026-10-08</COUNTED></"
          "row>"
          "<row><ITEM_CODE>W-101</ITEM_CODE><ON_HAND>-4.5</ON_HAND>"
          "<COUNTED>2026-10-09 07:30:00</COUNTED></row>"
          "<row><ITEM_CODE>Z &amp; &lt;3&gt;</ITEM_CODE><ON_HAND>n/a</ON_HAND><COUNTED/></row>"
          "<row><ITEM_CODE>V</ITEM_CODE></row>"
          "</rowset>");
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Overwrites a model of the same code, which is how the broken model case spoils STOCK. The
  // temporary stream closes at the end of the statement, so the file is complete before a report
  // is run.
  void WriteModel(const std::string& code, const std::string& xml) {
    std::ofstream(dir_ / "models" / (code + ".xml")) << xml;
  }
  // The order of a directory listing is unspecified, so an exact ElementsAre on the result suits
  // at most one name.
  std::vector<std::string> ReportFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "reports")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
  AddinSettings settings_;
  ReportArguments args_;
  FakeService service_;
};

// The title is in row 1, the user line in row 2 and the headings in row 3, so data begins at row
// 4. Four rows end at row 7, which gives the filter range A3:C7.
TEST_F(ProduceReportTest, WritesTheRowsOfTheModelsQuery) {
  const ReportOutcome out = ProduceReport(settings_, args_, service_);
  ASSERT_TRUE(out.produced) << out.reason;
  EXPECT_EQ(out.rows, 4u);
  EXPECT_EQ(out.path, (dir_ / "reports" / "7_103.xlsx").string());
  EXPECT_THAT(ReportFolder(), ElementsAre("7_103.xlsx"));
  // Fatal because queries[0] is read next; it also shows that one report asks the service once.
  ASSERT_EQ(service_.queries.size(), 1u);
  EXPECT_EQ(service_.queries[0],
            "http://127.0.0.1:1/svc ENGLISH pw select * from demo_stock where LOC = "
            "'O''Neil store' and x = ':LOC_NAME'");

  // The file is read back from disk, so these checks see what was saved and not what the writer
  // was told. IsSupersetOf lets the reader report further lines.
  const auto lines = testing::ReadWorkbook(out.path);
  EXPECT_THAT(lines, IsSupersetOf({
                         "sheet Report",
                         "freeze A4",
                         "filter A3:C7",
                         "cell A1 s 1 Stock levels",
                         "cell A2 s 0 User: cnguyen (U003)    Organisation: Tarvo Ltd (ORG1)",
                         "cell A3 s 1 Item",
                         "cell B3 s 1 On hand",
                         "cell C3 s 1 Counted",
                         "cell A4 s 0 G-200",
                         "cell B4 n 0 15.0",
                         "cell C4 d 0 2026-10-08T00:00:00",
                         "cell A5 s 0 W-101",
                         "cell B5 n 0 -4.5",
                         "cell C5 d 0 2026-10-09T07:30:00",
                         "cell A6 s 0 Z & <3>",
                         "cell B6 s 0 n/a",  // not a number: kept as text
                         "cell A7 s 0 V",
                     }))
      << ::testing::PrintToString(lines);
  // An empty or (after the first row) absent value leaves its cell blank.
  for (const auto& l : lines) {
    // C6 is the empty COUNTED of the third row, and B7 the ON_HAND that the fourth row lacks.
    EXPECT_THAT(l, ::testing::Not(HasSubstr("cell C6"))) << l;
    EXPECT_THAT(l, ::testing::Not(HasSubstr("cell B7"))) << l;
  }
  // Widths as given (the file stores a little more for the cell padding).
  for (const auto& [letter, width] : {std::pair{"A", 14.0}, {"B", 10.0}, {"C", 18.0}}) {
    // The blank at the end keeps column A from matching a line for a column such as AA.
    const std::string prefix = std::string("width ") + letter + " ";
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    // Fatal, since the iterator is dereferenced on the next line and a missing width would leave
    // it at the end.
    ASSERT_NE(it, lines.end()) << letter;
    EXPECT_NEAR(std::stod(it->substr(prefix.size())), width, 1.0) << letter;
  }
}

// A result without rows is a success, not a failure: the model's headings are written although no
// row is there to show the columns. The filter then covers the heading row alone, A3:C3.
TEST_F(ProduceReportTest, EmptyResultGivesHeadersOnly) {
  service_.answer = [] { return codec::EncodeRowSetPayload("<rowset></rowset>"); };
  const ReportOutcome out = ProduceReport(settings_, args_, service_);
  ASSERT_TRUE(out.produced) << out.reason;
  EXPECT_EQ(out.rows, 0u);
  const auto lines = testing::ReadWorkbook(out.path);
  EXPECT_THAT(lines, IsSupersetOf({"filter A3:C3", "cell C3 s 1 Counted"}));
  for (const auto& l : lines) EXPECT_THAT(l, ::testing::Not(HasSubstr("cell A4"))) << l;
}

TEST_F(ProduceReportTest, ReplacesAnEarlierReportOfTheSameJob) {
  std::ofstream(dir_ / "reports" / "7_103.xlsx") << "old";
  const ReportOutcome out = ProduceReport(settings_, args_, service_);
  ASSERT_TRUE(out.produced) << out.reason;
  EXPECT_THAT(ReportFolder(), ElementsAre("7_103.xlsx"));
  // The earlier content was the three bytes of "old", so a larger file means it was replaced.
  EXPECT_GT(fs::file_size(out.path), 3u);
}

// Each case spoils one thing in an otherwise working setup. The queried flag tells on which side
// of the service call the failure must fall: settings, names and the model are refused before a
// query is sent.
TEST_F(ProduceReportTest, FailuresLeaveNothingBehind) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* reason;
    bool queried;
  } cases[] = {
      {"not initialised", [&] { settings_.initialised = false; }, "fMail_Init has not run", false},
      {"missing model", [&] { args_.REPORT_CODE = "NOSUCH"; },
       "NOSUCH.xml cannot be opened: No such file or directory", false},
      {"broken model", [&] { WriteModel("STOCK", "<report>"); }, "is not valid", false},
      {"report code with a slash", [&] { args_.REPORT_CODE = "../models/STOCK"; },
       "REPORT_CODE '../models/STOCK' is refused", false},
      {"job key with ..", [&] { args_.PK_NO = ".."; }, "PK_NO '..' is refused", false},
      {"endpoint key with a NUL", [&] { args_.sPK_NO_WSDL = std::string("7\0x", 3); },
       "sPK_NO_WSDL '7\\x00x' is refused", false},
      {"report code with a line break", [&] { args_.REPORT_CODE = "STOCK\nsaved"; },
       "REPORT_CODE 'STOCK\\x0asaved' is refused", false},
      {"empty MODEL_PATH", [&] { settings_.model_path.clear(); }, "MODEL_PATH is empty", false},
      {"relative MODEL_PATH", [&] { settings_.model_path = "models"; },
       "MODEL_PATH 'models' is not an absolute folder", false},
      {"relative MAIL_FILE_PATH", [&] { settings_.mail_file_path = "reports/"; },
       "MAIL_FILE_PATH 'reports/' is not an absolute folder", false},
      {"no report folder", [&] { settings_.mail_file_path = (dir_ / "none").string(); },
       "is not a folder", false},
      {"service error",
       [&] { service_.answer = []() -> std::string { throw std::runtime_error("boom"); }; }, "boom",
       true},
      {"no answer", [&] { service_.answer = [] { return std::string(); }; },
       "NO Return Value From Webservice!", true},
      {"not a row set", [&] { service_.answer = [] { return std::string("QUJD"); }; },
       "load xml error", true},
      {"model column not in the result",
       [&] {
         // The first row lacks COUNTED, which the model lists. In a later row the same gap would
         // just leave a blank cell.
         service_.answer = [] {
           return codec::EncodeRowSetPayload(
               "<rowset><row><ITEM_CODE>A</ITEM_CODE><ON_HAND>1</ON_HAND></row></rowset>");
         };
       },
       "the query's result has no column COUNTED", true},
      {"cell text too long",
       [&] {
         // An Excel cell holds at most 32767 characters, so 40000 make the failure come while the
         // workbook is being written.
         service_.answer = [] {
           return codec::EncodeRowSetPayload("<rowset><row><ITEM_CODE>" + std::string(40000, 'x') +
                                             "</ITEM_CODE></row></rowset>");
         };
       },
       "the report cannot be written", true},
  };
  for (const auto& c : cases) {
    // The folder made by the framework's SetUp, or by the case before, must go before SetUp stores
    // a new path in dir_; otherwise nothing would remember the old one to remove it.
    TearDown();
    SetUp();
    // Runs after SetUp, which would otherwise undo the change.
    c.arrange();
    const ReportOutcome out = ProduceReport(settings_, args_, service_);
    EXPECT_FALSE(out.produced) << c.name;
    EXPECT_THAT(out.reason, HasSubstr(c.reason)) << c.name;
    EXPECT_EQ(service_.queries.size(), c.queried ? 1u : 0u) << c.name;
    if (fs::exists(dir_ / "reports")) {
      // Any name counts here, so a half-written file under another name fails the case as much as
      // a finished report does.
      EXPECT_THAT(ReportFolder(), ElementsAre()) << c.name;
    }
  }
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, which
// then fails the comparison with the expected content.
std::string Content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the files made in a folder while it is watched (inotify), so
// that files removed right after they were made are seen as well.
class FolderWatch {
 public:
  // The watch starts at construction, so an object must exist before the files of interest are
  // made. IN_NONBLOCK lets Made stop when no event is waiting instead of blocking the test.
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
      // ADD_FAILURE and not an ASSERT macro, because those return from the function and cannot be
      // used in a constructor.
      ADD_FAILURE() << "cannot watch " << folder << ": " << std::strerror(errno);
    }
  }
  ~FolderWatch() { ::close(fd_); }
  // The files made since the last call.
  std::vector<std::string> Made() {
    std::vector<std::string> names;
    // Aligned for inotify_event, because the bytes are read through a pointer to that type.
    alignas(inotify_event) char buf[64 * 1024];
    // Reads until the queue is drained: read then gives -1 with EAGAIN, which ends the loop.
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        // The name is padded with NULs and len counts the padding. Building a string from the
        // pointer stops at the first NUL, while the step to the next event must use the full len.
        if (e->len) names.emplace_back(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// Says that a folder that does not exist is a writable tmpfs: a memory
// folder gone between the check and the report.
class VanishedFolderProbe final : public FolderProbe {
 public:
  // The path is ignored, so a folder that does not exist gets the same answer, and the trouble
  // first shows when the folder is used.
  std::optional<FolderFacts> Inspect(const std::string&) const override {
    return FolderFacts{true, true, 1ull << 30};
  }
};

// Adds two places where a report's parts can go, a folder in memory and a private TMPDIR, both
// empty at the start so that whatever appears there comes from the report.
class ReportPartsTest : public ProduceReportTest {
 protected:
  void SetUp() override {
    // The base goes first because tmpdir_ lies inside its dir_; for the same reason the base
    // TearDown removes tmpdir_ too.
    ProduceReportTest::SetUp();
    char tmpl[] = "/dev/shm/addin_parts_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr) << std::strerror(errno);
    memory_ = tmpl;
    tmpdir_ = dir_ / "tmp";
    fs::create_directories(tmpdir_);
    // Copied into a string, since the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  }
  // The environment belongs to the whole process, so TMPDIR is put back for the tests that run
  // later in it.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(memory_);
    ProduceReportTest::TearDown();
  }

  fs::path memory_;  // a folder on /dev/shm's tmpfs
  fs::path tmpdir_;
  // Empty when TMPDIR was not set. TearDown then unsets it, as an empty value is not the same as
  // none.
  std::optional<std::string> old_tmpdir_;
};

TEST_F(ReportPartsTest, SmallReportsKeepTheirPartsInMemory) {
  // Lives for the whole test, because one case stores its address in settings_.parts.
  const VanishedFolderProbe vanished;
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool in_memory;       // where the parts went: the memory folder, else TMPDIR
    const char* failure;  // nullptr: the report is made
  } cases[] = {
      {"small report", [] {}, true, nullptr},
      {"large report", [&] { settings_.parts.most_in_memory = 1; }, false, nullptr},
      {"no memory folder", [&] { settings_.parts.candidates = {(dir_ / "none").string()}; }, false,
       nullptr},
      {"memory folder gone after the check",
       [&] {
         // This folder is never created. The probe still vouches for it, so the report has to fall
         // back to TMPDIR when the folder cannot be used.
         settings_.parts.candidates = {(memory_ / "gone").string()};
         settings_.parts.probe = &vanished;
       },
       false, nullptr},
      {"report that fails while written",
       [&] {
         service_.answer = [] {
           return codec::EncodeRowSetPayload("<rowset><row><ITEM_CODE>" + std::string(40000, 'x') +
                                             "</ITEM_CODE></row></rowset>");
         };
       },
       true, "the report cannot be written"},
  };
  for (const auto& c : cases) {
    // A case may change the policy or the answer, so both are set afresh before arrange puts in
    // the change of the current one.
    settings_.parts = PartsFolderPolicy{};
    settings_.parts.candidates = {memory_.string()};
    service_.answer = [] {
      return codec::EncodeRowSetPayload(
          "<rowset><row><ITEM_CODE>G-200</ITEM_CODE><ON_HAND>15</ON_HAND>"
          "<COUNTED>2026-10-08</COUNTED></row><row><ITEM_CODE>W-101</ITEM_CODE>"
          "<ON_HAND>-4.5</ON_HAND><COUNTED>2026-10-09 07:30:00</COUNTED></row></rowset>");
    };
    c.arrange();
    // Started after arrange and just before the report, so the events come from ProduceReport
    // alone.
    FolderWatch memory(memory_), tmpdir(tmpdir_);
    const ReportOutcome out = ProduceReport(settings_, args_, service_);
    const auto made_in_memory = memory.Made(), made_in_tmpdir = tmpdir.Made();
    // Checked from both sides: the expected folder saw at least one file, and the other saw none,
    // not even one removed at once.
    EXPECT_FALSE((c.in_memory ? made_in_memory : made_in_tmpdir).empty()) << c.name;
    EXPECT_THAT(c.in_memory ? made_in_tmpdir : made_in_memory, ElementsAre()) << c.name;
    // The parts must be gone from both folders when ProduceReport returns, also when writing
    // failed.
    EXPECT_THAT(Names(memory_), ElementsAre()) << c.name;
    EXPECT_THAT(Names(tmpdir_), ElementsAre()) << c.name;
    if (c.failure) {
      EXPECT_FALSE(out.produced) << c.name;
      EXPECT_THAT(out.reason, HasSubstr(c.failure)) << c.name;
      EXPECT_THAT(ReportFolder(), ElementsAre()) << c.name;
      continue;
    }
    ASSERT_TRUE(out.produced) << c.name << ": " << out.reason;
    EXPECT_EQ(out.rows, 2u) << c.name;
    EXPECT_THAT(
        testing::ReadWorkbook(out.path),
        IsSupersetOf({"sheet Report", "filter A3:C5", "cell A1 s 1 Stock levels",
                      "cell A4 s 0 G-200", "cell B4 n 0 15.0", "cell C4 d 0 2026-10-08T00:00:00",
                      "cell B5 n 0 -4.5", "cell C5 d 0 2026-10-09T07:30:00"}))
        << c.name;
    // Empties the report folder for the next case, as the failing case expects to find no name in
    // it.
    fs::remove(out.path);
  }
}

class PendingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pending_file_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The path is just composed here; no file exists until a test makes one.
    final_ = (dir_ / "7_103.xlsx").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string final_;
};

// Follows one file through Create, writing by way of write_path, and Commit, and looks at the
// folder between the steps. The second half repeats this with a final name that cannot be
// replaced.
TEST_F(PendingFileTest, TheFinalNameChangesOnlyAtCommit) {
  std::ofstream(final_) << "old";
  auto created = PendingFile::Create(final_);
  ASSERT_TRUE(created) << created.status().message();
  auto file = std::move(*created);
  // The temporary stream is flushed and closed at the end of this statement, so the content is
  // complete before Commit.
  std::ofstream(file->write_path(), std::ios::binary | std::ios::trunc) << "new report";
  EXPECT_THAT(Names(dir_), ElementsAre("7_103.xlsx"));  // no name of its own while written
  EXPECT_EQ(Content(final_), "old");
  const base::Status committed = file->Commit();
  ASSERT_TRUE(committed) << committed.message();
  // Destroys the object before the folder is looked at again, so a destructor that removed the
  // committed file or left another name would show.
  file.reset();
  EXPECT_THAT(Names(dir_), ElementsAre("7_103.xlsx"));
  EXPECT_EQ(Content(final_), "new report");
  // Masked to the permission bits; the result must be 0600, readable and writable by the owner
  // alone.
  EXPECT_EQ(fs::status(final_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A commit that cannot replace the final name leaves it and no other name.
  fs::remove(final_);
  // A file cannot be renamed over a directory, so this makes the commit fail. Create must still
  // succeed, which puts the failure at the last step.
  fs::create_directories(fs::path(final_) / "inside");
  created = PendingFile::Create(final_);
  ASSERT_TRUE(created) << created.status().message();
  file = std::move(*created);
  std::ofstream(file->write_path(), std::ios::binary | std::ios::trunc) << "report";
  const base::Status refused = file->Commit();
  EXPECT_FALSE(refused);
  EXPECT_THAT(refused.message(), HasSubstr("the report cannot be moved to " + final_));
  file.reset();
  // The one name left is the directory, which the check below confirms.
  EXPECT_THAT(Names(dir_), ElementsAre("7_103.xlsx"));
  EXPECT_TRUE(fs::is_directory(final_));
}

// A child process does the writing, because SIGKILL cannot be caught and would end the test
// program itself.
TEST_F(PendingFileTest, AWriterKilledHalfWayLeavesNothing) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = PendingFile::Create(final_);
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (!file) ::_exit(1);
    // The stream closes at the end of the statement, so the data has been handed to the file
    // before the signal.
    std::ofstream((*file)->write_path(), std::ios::binary | std::ios::trunc) << "half a report";
    ::raise(SIGKILL);  // no destructor runs
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure the child died by a signal. An exit status of 1 would mean that Create failed, so
  // that the empty folder below proved nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_THAT(Names(dir_), ElementsAre());
}

}  // namespace
}  // namespace tarvo::addin
