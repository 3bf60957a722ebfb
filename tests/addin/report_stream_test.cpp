// The streamed report run against the reading it replaces: every answer is
// also decoded whole (fUnZip_Rst), loaded into a pugixml document as the
// component's reader did and written by the same writer, and the two workbooks must be the same part for
// part (cells, their styles and the formats). Failures must be the ones the
// whole-answer path has, with its log lines, and leave no file behind.
#include "base/log.h"
#include "base/process_state.h"
#include "codec/base64_codec.h"
#include "codec/payload.h"
#include "codec/text.h"
#include "codec/payload_stream.h"
#include "report_job.h"
#include "report_model.h"
#include "tests/support/document_rowset.h"
#include "tests/support/payload_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_reader.h"
#include "xlsx_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::addin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds answers as XML text, turns them into payloads and reads each one along two paths. Whole
// decodes and parses the payload in memory and feeds the writer through DocumentRows; Streamed
// lets ProduceReport pull the same payload from FakeService in pieces of a chosen size. Both give
// a Result, so ExpectSame can compare row counts and workbook parts, and the refusal tests can
// compare outcomes and log lines. The two runs share the fixture's folders and the process state,
// so the refusal tests empty the log with Log before each run, and finished workbooks are removed
// once their parts are read.
constexpr char kModel[] =
    "<report><title>Streamed</title><query>select * from t</query><columns>"
    "<column name=\"A\" header=\"Text\" type=\"text\" width=\"20\"/>"
    "<column name=\"N\" header=\"Number\" type=\"number\"/>"
    "<column name=\"D\" header=\"Day\" type=\"date\"/>"
    "<column name=\"A\" header=\"Text again\"/>"
    "<column name=\"X\" header=\"Only first\"/>"
    "</columns></report>";

using testing::Zlib;

std::string Base64(std::string_view bytes, std::size_t width = 76, std::string_view eol = "\r\n") {
  return testing::Base64Lines(bytes, width, eol);
}

// The text is deflated as UTF-16LE, so an ASCII character counts two bytes before compression. An
// empty text still gives a complete zlib stream, which passes the decoder and fails later, as XML.
std::string Payload(std::string_view xml, std::size_t width = 76, std::string_view eol = "\r\n") {
  return Base64(Zlib(codec::Utf8ToUtf16Le(xml), Z_DEFAULT_COMPRESSION), width, eol);
}

// Rows of a generated answer with text of every width of UTF-8, references,
// numbers and dates that read and that do not.
std::string LargeRowSet(int rows) {
  // Row 0 gets the 3-byte character, the emoji with its references, "n/a", the impossible date
  // 2026-02-30 and the X element. Row 1 gives "item 1" with the 2-byte character, 7.5 and
  // 2026-11-02. X has to stand in the first row, because a model column missing there is refused,
  // while later rows may leave it out.
  std::string xml = "<rowset>";
  for (int r = 0; r < rows; ++r) {
    xml += "<row><A>item " + std::to_string(r) + (r % 3 ? " caf\xc3\xa9" : " \xe4\xb8\xad") +
           (r % 7 ? "" : " \xf0\x9f\x98\x80 &amp; &#x1F600;") + "</A><N>" +
           (r % 11 ? std::to_string(r * 7) + ".5" : "n/a") + "</N><D>" +
           (r % 13 ? "2026-" + std::to_string(10 + r % 3) + "-0" + std::to_string(1 + r % 9)
                   : std::string("2026-02-30")) +
           "</D>" + (r == 0 ? "<X>first</X>" : "") + "</row>\n";
  }
  return xml + "</rowset>";
}

std::vector<std::string> Parts(const std::string& path) {
  // Standard error is joined to the output, so a failing script shows up as lines in the compared
  // list. The single quotes keep blanks in the path together; a path with a quote in it would
  // break the command.
  return testing::CommandLines(std::string("'") + TARVO_TEST_PYTHON + "' '" + XLSX_PARTS_SCRIPT +
                               "' '" + path + "' 2>&1");
}

// The rows as the document reader that the component used walks them.
class DocumentRows final : public RowSource {
 public:
  DocumentRows(const testing::DocumentRowSet& doc, const ReportModel& model)
      : doc_(doc), model_(model) {}
  bool Next() override {
    // The first call takes the first row and later calls step on from the current one. An empty
    // node stays as it is, so calling again after the end returns false again and does not restart
    // the walk.
    current_ = started_ ? (current_ ? testing::DocumentRowSet::Next(current_) : current_)
                        : doc_.FirstRow();
    started_ = true;
    values_.clear();
    if (current_) {
      for (const ColumnSpec& c : model_.columns) {
        // Values are looked up by element name, once for each model column, so the two columns
        // named A both get the row's A.
        values_.push_back(testing::DocumentRowSet::Column(current_, c.name));
      }
    }
    return static_cast<bool>(current_);
  }
  const std::string* Value(std::size_t c) const override {
    // A missing element gives a null pointer, which differs from an empty string. The pointer
    // leads into values_, so it holds only until the next call of Next, and c must be a column
    // index of a row for which Next returned true.
    return values_[c] ? &*values_[c] : nullptr;
  }

 private:
  const testing::DocumentRowSet& doc_;
  const ReportModel& model_;
  pugi::xml_node current_;
  std::vector<std::optional<std::string>> values_;
  bool started_ = false;
};

class FakeService final : public QueryService {
 public:
  std::function<std::unique_ptr<codec::PayloadSource>()> open;
  std::string Query(const std::string&, const std::string&, const std::string&,
                    const std::string&) override {
    // An empty answer, so the rows a report shows can have come only through OpenQuery.
    return {};
  }
  std::unique_ptr<codec::PayloadSource> OpenQuery(const std::string&, const std::string&,
                                           const std::string&, const std::string&) override {
    // The arguments are ignored. Streamed must have set open before this is called, since calling
    // an empty std::function throws.
    return open();
  }
};

class StreamedReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "models");
    fs::create_directories(dir_.path() / "reports");
    fs::create_directories(dir_.path() / "log");
    // The state belongs to the process, not to the fixture, so it is cleared before the install
    // folder is set and again in TearDown. Otherwise one test's folder would still be in force in
    // the next.
    base::ResetState();
    base::State().install_folder = dir_.path().string() + "/";
    // ProduceReport finds the model through this file, while Whole uses the copy parsed below.
    // Both come from kModel, so a difference between the workbooks cannot come from the model.
    std::ofstream(dir_.path() / "models" / "STREAM.xml") << kModel;
    model_ = *ParseReportModel(kModel);
    settings_ = {true, (dir_.path() / "models").string(), (dir_.path() / "reports").string(), "pw"};
  }
  void TearDown() override { base::ResetState(); }

  struct Result {
    bool produced = false;
    std::size_t rows = 0;
    std::string reason;
    std::vector<std::string> parts;
  };

  // The report of today's reading: the whole text, the document reader.
  Result Whole(const std::string& payload) {
    Result r;
    testing::DocumentRowSet doc;
    // A payload that cannot be decoded or parsed ends here. One that is well formed but lacks a
    // model column gets past this point and is refused by the writer below.
    if (!doc.Load(codec::fUnZip_Rst(payload))) {
      r.reason = "load xml error";
      return r;
    }
    DocumentRows rows(doc, model_);
    // Written beside the reports folder and not in it, so ReportFolder lists only what the
    // streamed run left.
    const std::string path = (dir_.path() / "whole.xlsx").string();
    const auto written = WriteXlsxReport(path, model_, Subtitle(), rows);
    r.produced = written.ok();
    if (written) {
      r.rows = *written;
    } else {
      r.reason = written.status().message();
    }
    if (r.produced) r.parts = Parts(path);
    fs::remove(path);
    return r;
  }

  Result Streamed(std::function<std::unique_ptr<codec::PayloadSource>()> open) {
    // The callable stays in service_ after the run, and the overload below captures its parameters
    // by reference, so it may be called only while that Streamed call is running.
    service_.open = std::move(open);
    const ReportOutcome out = ProduceReport(settings_, args_, service_);
    Result r{out.produced, out.rows, out.reason, {}};
    if (out.produced) {
      r.parts = Parts(out.path);
      // Only a produced workbook is removed. After a failure the folder is left alone, so that
      // ReportFolder can show a file the run forgot.
      fs::remove(out.path);
    }
    return r;
  }
  Result Streamed(const std::string& payload, std::size_t step = std::string::npos) {
    return Streamed([&] { return std::make_unique<testing::SteppedPayload>(payload, step); });
  }

  std::string Subtitle() const {
    // Must match the subtitle ProduceReport writes character for character, including the four
    // blanks, because the text becomes part of the compared workbooks.
    return "User: " + args_.USER_NAME + " (" + args_.USER_ID + ")    Organisation: " +
           args_.ORG_NAME + " (" + args_.ORG_ID + ")";
  }
  std::string Log() {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir_.path() / "log")) {
      std::ifstream in(e.path());
      all.append(std::istreambuf_iterator<char>(in), {});
      // Reading also deletes, so each call returns just the lines written since the one before.
      // Calls that ignore the result serve to empty the log.
      fs::remove(e.path());
    }
    return all;
  }
  std::vector<std::string> ReportFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / "reports")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // The same workbook both ways.
  void ExpectSame(const std::string& name, const std::string& payload,
                  std::size_t step = std::string::npos) {
    const Result whole = Whole(payload);
    const Result streamed = Streamed(payload, step);
    // A failed ASSERT leaves this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(whole.produced) << name << ": " << whole.reason;
    ASSERT_TRUE(streamed.produced) << name << ": " << streamed.reason;
    EXPECT_EQ(streamed.rows, whole.rows) << name;
    EXPECT_EQ(streamed.parts, whole.parts) << name;
    // Two lists that are both empty would compare equal, so the worksheet must be seen in the list
    // as well.
    EXPECT_THAT(streamed.parts, ::testing::Contains(HasSubstr("xl/worksheets/sheet1.xml"))) << name;
  }

  testing::TempDir dir_{"addin-stream"};
  ReportModel model_;
  AddinSettings settings_;
  // The last value, STREAM, is the name of the model file written in SetUp. The service address is
  // not contacted, because FakeService answers instead.
  ReportArguments args_{"7",   "http://127.0.0.1:1/svc", "ENGLISH", "103", "U3", "cnguyen",
                        "C N", "ORG1",                   "Tarvo",   "L2",  "St", "STREAM"};
  FakeService service_;
};

TEST_F(StreamedReportTest, SameWorkbookAsTheDocumentReader) {
  // The NUL case gives its length because a plain literal would end at the NUL: 48 characters of
  // row set, the NUL and 5 characters of junk make 54.
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"values of every kind",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!-- answer -->\n"
       "<rowset xmlns:x=\"urn:x\">\n"
       "  <meta><count>9</count></meta>\n"
       "  <group>\n"
       "    <row id=\"1\"><A>  padded  </A><N> 42 </N><D>2026-10-08</D><X>first</X>"
       "<A>a second A is not read</A><EXTRA>e</EXTRA></row>\n"
       "    <row><A>&amp;&lt;&gt;&quot;&apos;&#233;&#x4E2D;&#x1F600; \xc3\xa9 \xe4\xb8\xad "
       "\xf0\x9f\x98\x80</A><N>1e3</N><D>2026-02-30</D></row>\n"
       "    <item><A>\n   </A><N>   </N><D/></item>\n"
       "    <row><A><![CDATA[ <raw> & ]]></A><N>x<!-- c -->1</N><D>2026-01-01 10:00</D></row>\n"
       "    <row><A>a<b>nested<c> deep </c></b>tail<?pi x?>end</A><N>&#32;</N>"
       "<D>  2026-03-04T05:06:07.5 </D></row>\n"
       "    <row><A>line1&#13;\nline2\r\nline3</A><N>-0.25</N><D>1899-12-31</D></row>\n"
       "    <row><A>  <![CDATA[  ]]>  </A><N>+7</N><D>2024-02-29 23:59:59</D></row>\n"
       "    <row><A>ab&#0;cd<b>ef</b></A><N>&#x;&#X41;&#65 &am;</N><D>\x01</D></row>\n"
       "  </group>\n"
       "  <row><A>after the group: not a row</A></row>\n"
       "</rowset>\n"},
      {"a document type, unknown references and a bare &",
       "<!DOCTYPE rowset [<!ENTITY e \"x>\"> <!-- ] -->]>\n"
       "<rowset><row><A>&e; &nbsp; & x</A><N>1</N><D/><X>'\"</X></row></rowset>"},
      {"text after a NUL is not read",
       std::string("<rowset><row><A>1</A><N/><D/><X/></row></rowset>\0<junk", 54)},
      {"no rows", "<rowset></rowset>"},
      {"white space only", "<rowset>\n  \n</rowset>"},
      {"another document element", "<other><row><A>1</A><N>1</N><D/><X/></row></other>"},
      {"a row without the columns after the first", "<rowset><row><A/><N/><D/><X/></row><row/></rowset>"},
  };
  for (const auto& c : cases) {
    ExpectSame(c.name, Payload(c.xml));
    // With a step of 1 each Base64 group of four is split between reads, so state kept from one
    // read to the next is exercised throughout.
    ExpectSame(std::string(c.name) + ", read a character at a time", Payload(c.xml), 1);
  }
}

TEST_F(StreamedReportTest, LargeAnswersInEveryLineLayout) {
  const std::string xml = LargeRowSet(12000);
  // Compressed once, so the layouts differ only in line ends and read size. Lines of 76 and 64
  // hold whole groups of four; 78 is 19 groups and 2 characters, so a CR LF falls inside a group.
  const std::string zipped = Zlib(codec::Utf8ToUtf16Le(xml), Z_DEFAULT_COMPRESSION);
  const struct {
    const char* name;
    std::size_t width;
    const char* eol;
    std::size_t step;
  } layouts[] = {
      {"CR LF after 76", 76, "\r\n", std::string::npos},
      {"no line breaks", 0, "", std::string::npos},
      {"LF after 64, read 1000 at a time", 64, "\n", 1000},
      {"CR LF after 78 (groups split by the line ends)", 78, "\r\n", 4093},
  };
  for (const auto& l : layouts) ExpectSame(l.name, Base64(zipped, l.width, l.eol), l.step);
}

TEST_F(StreamedReportTest, RefusesWhatTheWholeAnswerPathRefuses) {
  // Long enough that rows are already being written when the cut or damaged payloads fail, so the
  // cleanup of a started workbook is tested too.
  const std::string rows = LargeRowSet(3000);
  const std::string good = Payload(rows);
  const struct {
    const char* name;
    std::string payload;
    const char* reason;
    const char* log;  // line the decoder logs, "" for none
  } cases[] = {
      {"not Base64", "QUJD REVG", "load xml error", "fUnZip_Rst: the payload is not Base64 text"},
      {"no bytes", "\r\n\r\n", "load xml error", "fUnZip_Rst: the payload is not Base64 text"},
      {"not zlib", "QUJDREVG", "load xml error", "Unzip Error"},
      {"truncated after many rows", good.substr(0, good.size() * 2 / 3), "load xml error",
       "Unzip Error"},
      {"not Base64 after the stream", good + "\r\n@@@@", "load xml error",
       "fUnZip_Rst: the payload is not Base64 text"},
      {"damaged in the middle",
       [&] {
         // XOR with a value other than zero is sure to change both bytes, whatever the compressor
         // put there.
         std::string z = Zlib(codec::Utf8ToUtf16Le(rows), 6);
         z[z.size() / 2] ^= 0x55;
         z[z.size() / 2 + 1] ^= 0x55;
         return Base64(z);
       }(),
       "load xml error", "Unzip Error"},
      {"not well formed after many rows", Payload(rows.substr(0, rows.size() - 9) + "</row>"),
       "load xml error: the service's answer is not a row set: ", ""},
      {"an empty text", Payload(""), "load xml error", ""},
      {"an end tag that does not match", Payload("<rowset><row></rowset>"),
       "does not match", ""},
      {"an unquoted attribute", Payload("<rowset><row a=1/></rowset>"), "not quoted", ""},
      {"two document elements", Payload("<rowset/><rowset/>"), "second document element", ""},
      {"a comment not closed", Payload("<rowset><!-- open"), "a comment is not closed", ""},
      {"an element not closed", Payload("<rowset><row><A>1</A><N/><D/><X/></row>"),
       "<rowset> is not closed", ""},
      {"a model column missing", Payload("<rowset><row><A>1</A></row></rowset>"),
       "the query's result has no column N", ""},
  };
  for (const auto& c : cases) {
    Log();
    EXPECT_FALSE(Whole(c.payload).produced) << c.name;
    const std::string whole_log = Log();
    const Result r = Streamed(c.payload);
    EXPECT_FALSE(r.produced) << c.name;
    EXPECT_THAT(r.reason, HasSubstr(c.reason)) << c.name;
    const std::string log = Log();
    if (*c.log) {
      EXPECT_THAT(log, HasSubstr(c.log)) << c.name;
      // The whole path must log the same line. Where no line is expected, only the streamed run's
      // log is checked.
      EXPECT_THAT(whole_log, HasSubstr(c.log)) << c.name;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
    EXPECT_THAT(ReportFolder(), ElementsAre()) << c.name;
  }
}

TEST_F(StreamedReportTest, AnAnswerThatBreaksOffLeavesNothing) {
  const std::string payload = Payload(LargeRowSet(3000));
  // The source itself fails halfway, unlike the truncated payload above, which ends normally. The
  // reason must therefore name the break and not a decoding error.
  const Result r = Streamed(
      [&] { return std::make_unique<testing::SteppedPayload>(payload, 4096, payload.size() / 2); });
  EXPECT_FALSE(r.produced);
  EXPECT_THAT(r.reason, HasSubstr("the answer broke off"));
  EXPECT_THAT(ReportFolder(), ElementsAre());
}

// A stream of white space compresses about 1030 to 1; bytes after its end
// count towards the bound, so the bound can be met to the byte.
TEST_F(StreamedReportTest, TheBoundHoldsToTheByte) {
  const std::string utf16 =
      codec::Utf8ToUtf16Le("<rowset>" + std::string(3'000'000, ' ') + "</rowset>");
  const std::string zipped = Zlib(utf16, 9);
  // Rounds up to the least n for which 1010 * n + 12 reaches the text's size. The 3,000,017
  // characters take 6,000,034 bytes, which gives n = 5941.
  const std::uint64_t needed = (utf16.size() - 12 + 1009) / 1010;  // bytes for the bound
  // Also guards the unsigned subtraction below, and fill - 1 in the cases, from wrapping round.
  ASSERT_GT(needed, zipped.size()) << "the stream must pass the bound of its own bytes";
  const std::size_t fill = needed - zipped.size();
  // One byte fewer than fill must already be refused. The zero is spelled std::size_t{0} so that
  // the three pairs have one type, which the list needs.
  for (const auto& [extra, accepted] :
       {std::pair{fill, true}, std::pair{fill - 1, false}, std::pair{std::size_t{0}, false}}) {
    const std::string payload = Base64(zipped + std::string(extra, '\0'));
    const std::string name = std::to_string(extra) + " bytes after the stream";
    Log();
    EXPECT_EQ(Whole(payload).produced, accepted) << name;
    Log();
    const Result r = Streamed(payload);
    EXPECT_EQ(r.produced, accepted) << name << ": " << r.reason;
    EXPECT_EQ(r.rows, 0u) << name;
    if (!accepted) {
      EXPECT_THAT(Log(), HasSubstr("Unzip Error")) << name;
    }
  }
}

}  // namespace
}  // namespace tarvo::addin
