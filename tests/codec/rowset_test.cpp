// Zipped row sets: fUnZip_Rst on good payloads and on each kind of failure
// (with the exact log line), the 1010x bound exactly at and just past the
// limit, a zip bomb, and the row-set reader's walk.

#include "codec/rowset.h"

#include "codec/inflate.h"
#include "codec/payload.h"
#include "codec/text.h"
#include "log_capture.h"
#include "tarvo/CBase64.h"
#include "tarvo/CGZip.h"
#include "tests/support/document_rowset.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvo::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// It is 60 ASCII characters long, so its UTF-16LE form is exactly 120 bytes. The decoding, failure
// and reader tests below share it.
const char kOneRow[] = "<rowset><row><SET_STRING>ENGLISH</SET_STRING></row></rowset>";

// Compresses in a single call. Window bits of 15 select the zlib format, with a header in front
// and an Adler-32 checksum at the end, which the damaged-checksum case relies on. The checks are
// EXPECT rather than ASSERT because ASSERT can only be used in a function that returns void.
Bytes Deflate(const Bytes& data, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, strategy), Z_OK);
  // Asked for after deflateInit2, because the worst-case size depends on the stream's settings.
  // With this much room one deflate call with Z_FINISH can reach the end of the stream.
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // Cuts the worst-case buffer down to the bytes written; otherwise the unused zeros would become
  // part of the payload.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes Utf16Bytes(std::string_view utf8) {
  const std::string s = Utf8ToUtf16Le(utf8);
  return Bytes(s.begin(), s.end());
}

std::string Payload(const Bytes& zlib_bytes) { return CBase64().EncodeBase64Byte(zlib_bytes); }

class UnZipRst : public ::testing::Test {
 protected:
  codec_test::LogCapture log_;
};

TEST_F(UnZipRst, DecodesThePayloadOfOneRow) {
  // Built independently of EncodeRowSetPayload: UTF-16LE, zlib, Base64.
  const std::string payload = Payload(Deflate(Utf16Bytes(kOneRow)));
  EXPECT_EQ(fUnZip_Rst(payload), kOneRow);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(UnZipRst, EncodedPayloadHasLinesOf76AndRoundTrips) {
  std::string xml = "<rowset>";
  for (int i = 0; i < 300; ++i) {
    // The two non-ASCII characters change size in opposite ways: the euro sign shrinks from three
    // UTF-8 bytes to two in UTF-16, while the ASCII around it doubles. A length mixed up between
    // the two encodings therefore shows.
    xml += "<row><PK_NO>" + std::to_string(i) + "</PK_NO><NAME>Caf\xC3\xA9 \xE2\x82\xAC " +
           std::to_string(i * 7) + "</NAME></row>";
  }
  xml += "</rowset>";
  const std::string payload = EncodeRowSetPayload(xml);

  std::string joined;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t eol = payload.find("\r\n", pos);
    // On the last line eol is npos, and as a count that means "up to the end of the string".
    const std::string line = payload.substr(pos, eol == std::string::npos ? eol : eol - pos);
    if (eol != std::string::npos) {
      EXPECT_EQ(line.size(), 76u);
    } else {
      // Rules out a line break after the last line, which would leave an empty line here.
      EXPECT_GT(line.size(), 0u);
      EXPECT_LE(line.size(), 76u);
    }
    joined += line;
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  // The loop splits only at the pair CR LF, so a lone CR or LF would still be inside a line and is
  // caught here.
  EXPECT_EQ(joined.find_first_of("\r\n"), std::string::npos);
  // The layers, taken apart with other tools.
  Bytes zipped = CBase64().DecodeBase64Byte(joined);
  // Twice the UTF-8 size is always enough: one byte becomes two, two or three bytes become two,
  // and four bytes become four.
  Bytes inflated(xml.size() * 2 + 16);
  // uncompress reads the buffer's capacity from len and writes back the number of bytes produced,
  // which the resize below needs.
  uLongf len = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &len, zipped.data(), zipped.size()), Z_OK);
  inflated.resize(len);
  EXPECT_EQ(inflated, Utf16Bytes(xml));

  EXPECT_EQ(fUnZip_Rst(payload), xml);
  EXPECT_EQ(fUnZip_Rst(joined), xml) << "line breaks do not matter";
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(UnZipRst, KeepsUtf16AsItIs) {
  // A byte-order mark stays, an odd last byte is dropped, a lone surrogate
  // becomes U+FFFD.
  Bytes data = Utf16Bytes("\xEF\xBB\xBF<rowset/>");
  // In little-endian order 00 DC is the unit DC00, a low surrogate with no high one before it. The
  // 'x' that follows is only half a unit.
  data.push_back(0x00);
  data.push_back(0xDC);
  data.push_back('x');
  EXPECT_EQ(fUnZip_Rst(Payload(Deflate(data))), "\xEF\xBB\xBF<rowset/>\xEF\xBF\xBD");
}

TEST_F(UnZipRst, EmptyInputGivesEmptyResultAndNoLog) {
  // Empty text is not a failure, whereas "====" in the next test also holds no bytes but is
  // refused with a log line.
  EXPECT_EQ(fUnZip_Rst(""), "");
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(UnZipRst, FailuresGiveEmptyResultAndTheirLogLine) {
  const std::string good = Payload(Deflate(Utf16Bytes(kOneRow)));
  std::string truncated = Payload(Deflate(Utf16Bytes(kOneRow)));
  // Halves the text and rounds down to whole groups of four, so 100 characters would become 48.
  // The rest is still valid Base64, and the failure comes from the inflate step instead.
  truncated.resize(truncated.size() / 2 / 4 * 4);
  std::string with_space = good;
  // Position 8 lies between two groups of four, so the space is the only thing wrong with the
  // text.
  with_space.insert(8, " ");
  const struct {
    const char* name;
    std::string payload;
    const char* log_line;
  } cases[] = {
      {"space inside", with_space, "fUnZip_Rst: the payload is not Base64 text"},
      {"bad character", good + "!", "fUnZip_Rst: the payload is not Base64 text"},
      {"no bytes", "====", "fUnZip_Rst: the payload is not Base64 text"},
      {"not zlib", CBase64().EncodeBase64Byte(Utf16Bytes(kOneRow)), "Unzip Error"},
      {"truncated stream", truncated, "Unzip Error"},
      {"damaged checksum", Payload([] {
         Bytes z = Deflate(Utf16Bytes(kOneRow));
         // The last byte belongs to the Adler-32 checksum. The compressed data stays intact, so
         // only the comparison of checksums can fail.
         z.back() ^= 1;
         return z;
       }()),
       "Unzip Error"},
  };
  // The log keeps growing across the cases, so each one must add exactly one line: the count is 1
  // after the first and 6 after the last.
  std::size_t expected_lines = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(fUnZip_Rst(c.payload), "") << c.name;
    const auto lines = log_.Messages();
    ASSERT_EQ(lines.size(), ++expected_lines) << c.name;
    EXPECT_EQ(lines.back(), c.log_line) << c.name;
  }
}

// Zeros compressed with run-length matches: c compressed bytes inflating to
// exactly 1010 * c + 12 bytes (the limit), found by bisection because the
// compressed size depends on the length.
struct BoundStreams {
  Bytes at_limit, past_limit;
  std::uint64_t limit;
};

// Looks for a size c whose 1010 * c + 12 zeros compress to exactly c bytes. Deflate can approach
// 1032 to 1 on such data, but fixed costs weigh on short inputs. The result is therefore larger
// than c at the low end and smaller at the high end, which gives the bisection its direction.
BoundStreams FindBoundStreams() {
  auto zeros = [](std::uint64_t n) { return Deflate(Bytes(n, 0), Z_RLE); };
  std::int64_t lo = 500, hi = 20000;
  while (lo < hi) {
    const std::int64_t c = (lo + hi) / 2;
    // Both sides are signed, since the difference may be negative and size() is unsigned.
    const std::int64_t diff = static_cast<std::int64_t>(zeros(1010 * c + 12).size()) - c;
    if (diff > 0) {
      lo = c + 1;
    } else if (diff < 0) {
      hi = c - 1;
    } else {
      lo = hi = c;
    }
  }
  // If the search ends without a hit, lo is merely where it stopped. The first assertion of the
  // test that uses the result catches that.
  const std::uint64_t limit = 1010 * lo + 12;
  return {zeros(limit), zeros(limit + 1), limit};
}

TEST_F(UnZipRst, AcceptsExactlyTheBoundAndRefusesOneBytePast) {
  const BoundStreams s = FindBoundStreams();
  ASSERT_EQ(s.limit, static_cast<std::uint64_t>(1010 * s.at_limit.size() + 12))
      << "no stream found that inflates to exactly the limit";
  // The extra zero must not lengthen the compressed stream. One more compressed byte would raise
  // the bound by 1010, and the longer data would then fit.
  ASSERT_EQ(s.past_limit.size(), s.at_limit.size());
  // Ties the formula used here to the library's own: for c compressed bytes, Capacity(1000 * c)
  // must be 1010 * c + 12.
  ASSERT_EQ(static_cast<std::uint64_t>(CGZip::Capacity(s.at_limit.size() * 1000)), s.limit);

  const std::string at = fUnZip_Rst(Payload(s.at_limit));
  // The limit is even, and each pair of zero bytes is one U+0000, which takes one byte in UTF-8.
  // With c = 500, for instance, 505012 bytes would give 252506 characters.
  EXPECT_EQ(at.size(), s.limit / 2);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
  EXPECT_TRUE(at == std::string(s.limit / 2, '\0')) << "limit/2 characters U+0000";
  EXPECT_TRUE(log_.Messages().empty());

  // The extra byte is half a unit, which the text decoder would drop. The bound therefore has to
  // be applied to the inflated bytes, not to the resulting text.
  EXPECT_TRUE(fUnZip_Rst(Payload(s.past_limit)).empty());
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"Unzip Error"});
}

class CountingSink final : public InflateSink {
 public:
  // Only the length is added up, so inflating 64 MiB needs no buffer of that size here.
  void Write(const std::uint8_t*, std::size_t n) override { received += n; }
  std::uint64_t received = 0;
};

// 64 MiB of zeros in about 64 KiB: more than 1010 times its size. The
// inflate stops at the bound, having handed on no more than the bound (so
// memory is bounded by it), and fUnZip_Rst refuses the payload.
TEST_F(UnZipRst, RefusesZipBombAtTheBound) {
  const Bytes bomb = Deflate(Bytes(64u << 20, 0), Z_RLE);
  const std::uint64_t limit = 1010 * bomb.size() + 12;
  // Makes sure the data really exceeds its bound; otherwise the refusals below would prove
  // nothing.
  ASSERT_LT(limit, 64u << 20);

  CountingSink sink;
  EXPECT_EQ(InflateBounded(bomb.data(), bomb.size(), limit, sink), InflateStatus::kTooLarge);
  EXPECT_LE(sink.received, limit);

  EXPECT_TRUE(fUnZip_Rst(Payload(bomb)).empty());
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"Unzip Error"});

  // The same data is fine when the bound allows it.
  CountingSink all;
  // The bound equals the inflated size, so it is inclusive: data that fills it exactly is
  // accepted.
  EXPECT_EQ(InflateBounded(bomb.data(), bomb.size(), 64u << 20, all), InflateStatus::kOk);
  EXPECT_EQ(all.received, 64u << 20);
}

TEST(InflateBoundedTest, IgnoresBytesAfterTheStreamLikeUncompress) {
  Bytes z = Deflate(Utf16Bytes(kOneRow));
  // These bytes come after the checksum, where the zlib stream has already ended.
  z.insert(z.end(), {1, 2, 3});
  CountingSink sink;
  EXPECT_EQ(InflateBounded(z.data(), z.size(), 1 << 20, sink), InflateStatus::kOk);
  EXPECT_EQ(sink.received, Utf16Bytes(kOneRow).size());
}

// ---- Row-set reader ----

TEST(RowSetReaderTest, OneRow) {
  RowSetReader reader;
  ASSERT_TRUE(reader.Load(kOneRow));
  const auto row = reader.FirstRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Column("SET_STRING"), "ENGLISH");
  EXPECT_EQ(row->Column("set_string"), std::nullopt) << "names are case-sensitive";
  EXPECT_EQ(row->Column("PK_NO"), std::nullopt);
  EXPECT_FALSE(row->Next().has_value());
}

TEST(RowSetReaderTest, WalksSiblingRowsAndStopsAfterTheLast) {
  RowSetReader reader;
  // The second row has its columns in the opposite order, so a lookup by position would mix up the
  // values.
  ASSERT_TRUE(
      reader.Load("<rowset>\r\n  <row><PK_NO>1</PK_NO><CHAR_SET>ENGLISH</CHAR_SET></row>\r\n"
                  "  <row><CHAR_SET>DEUTSCH</CHAR_SET><PK_NO>2</PK_NO></row>\r\n</rowset>"));
  std::vector<std::string> seen;
  for (auto row = reader.FirstRow(); row; row = row->Next()) {
    // A missing column shows up as "?" in the compared text instead of throwing.
    seen.push_back(row->Column("PK_NO").value_or("?") + "/" +
                   row->Column("CHAR_SET").value_or("?"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1/ENGLISH", "2/DEUTSCH"}));
}

TEST(RowSetReaderTest, ColumnValues) {
  RowSetReader reader;
  ASSERT_TRUE(reader.Load(
      "<rowset><row a=\"attr\"><EMPTY/><MIXED>x<b>y</b>z</MIXED><ESC>&lt;a&amp;b&gt;</ESC>"
      "<CD><![CDATA[<raw>]]></CD><UNI>Caf\xC3\xA9</UNI><DUP>first</DUP><DUP>second</DUP>"
      "<NESTED>a<b>b<c>c</c>d</b><e/>f<g><h>h</h></g></NESTED></row></rowset>"));
  const auto row = reader.FirstRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Column("EMPTY"), "") << "present but empty is not missing";
  EXPECT_EQ(row->Column("MIXED"), "xyz") << "all text below the element";
  EXPECT_EQ(row->Column("ESC"), "<a&b>");
  EXPECT_EQ(row->Column("CD"), "<raw>");
  EXPECT_EQ(row->Column("UNI"), "Caf\xC3\xA9");
  EXPECT_EQ(row->Column("DUP"), "first");
  // The walk collects a, b, c, d, then f and h; e is empty, and g holds no text of its own.
  EXPECT_EQ(row->Column("NESTED"), "abcdfh") << "text in document order, at every depth";
  EXPECT_EQ(row->Column("a"), std::nullopt) << "attributes are not columns";
}

TEST(RowSetReaderTest, WhereRowsAreFound) {
  const struct {
    const char* xml;
    const char* first_pk;  // nullptr: no rows
  } cases[] = {
      {"<rowset/>", nullptr},
      {"<rowset><other><PK_NO>1</PK_NO></other></rowset>", nullptr},
      {"<other><row><PK_NO>1</PK_NO></row></other>", nullptr},
      {"<rowset><data><row><PK_NO>7</PK_NO></row></data></rowset>", "7"},
      {"<?xml version=\"1.0\"?><!-- c --><rowset><row><PK_NO>3</PK_NO></row></rowset>", "3"},
      {"\xEF\xBB\xBF<rowset><row><PK_NO>4</PK_NO></row></rowset>", "4"},
  };
  for (const auto& c : cases) {
    for (bool adopt : {false, true}) {
      RowSetReader reader;
      // A document without rows still loads successfully; only FirstRow tells that there are none.
      ASSERT_TRUE(adopt ? reader.Adopt(c.xml) : reader.Load(c.xml)) << c.xml;
      const auto row = reader.FirstRow();
      if (c.first_pk == nullptr) {
        EXPECT_FALSE(row.has_value()) << c.xml;
      } else {
        ASSERT_TRUE(row.has_value()) << c.xml;
        EXPECT_EQ(row->Column("PK_NO"), c.first_pk) << c.xml;
      }
    }
  }
}

// A column nested far deeper than any real answer (a hostile or broken
// payload) is read without running out of stack.
TEST(RowSetReaderTest, DeeplyNestedColumn) {
  // A reader that recursed once per level would need about 19 MB even at 64 bytes a call, more
  // than the usual 8 MiB main stack on Linux.
  constexpr int kDepth = 300000;
  std::string xml = "<rowset><row><A>";
  for (int i = 0; i < kDepth; ++i) xml += "<b>";
  xml += "x";
  for (int i = 0; i < kDepth; ++i) xml += "</b>";
  xml += "</A><B>y</B></row></rowset>";
  RowSetReader reader;
  ASSERT_TRUE(reader.Adopt(std::move(xml)));
  const auto row = reader.FirstRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Column("A"), "x");
  // Finding B shows that the end of A was matched correctly past all the nested end tags.
  EXPECT_EQ(row->Column("B"), "y");
}

// The document points into adopted text, which moves with neither a copy nor
// a move of the reader (a short text lives inside the string object).
static_assert(!std::is_copy_constructible_v<RowSetReader> &&
              !std::is_move_constructible_v<RowSetReader> &&
              !std::is_move_assignable_v<RowSetReader>);

TEST(RowSetReaderTest, NextSkipsTextBetweenRows) {
  RowSetReader reader;
  ASSERT_TRUE(reader.Load("<rowset><row><A>1</A></row>junk<row><A>2</A></row></rowset>"));
  // The first row is a temporary that is gone after this statement, so the row from Next must not
  // depend on it.
  const auto second = reader.FirstRow()->Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Column("A"), "2");
}

TEST(RowSetReaderTest, BadXmlFailsAndLeavesNoRows) {
  const char* bad[] = {"", "not xml", "<rowset>", "<rowset><row></rowset>",
                       "<rowset><row><A>1</A></row></rowset><second/>"};
  for (const char* xml : bad) {
    RowSetReader reader;
    // A good document goes in first, so the reader has rows to lose. On a fresh reader the check
    // after the failed load would pass trivially.
    ASSERT_TRUE(reader.Load(kOneRow));
    EXPECT_FALSE(reader.Load(xml)) << xml;
    EXPECT_FALSE(reader.FirstRow().has_value()) << "nothing left from a failed load: " << xml;
    // Also shows that a reader can be used again after a failed load.
    ASSERT_TRUE(reader.Adopt(kOneRow));
    EXPECT_FALSE(reader.Adopt(xml)) << xml;
    EXPECT_FALSE(reader.FirstRow().has_value()) << "nothing left from a failed adopt: " << xml;
  }
}

TEST(RowSetReaderTest, ReadsDecodedPayloadOfManyRows) {
  std::string xml = "<rowset>";
  for (int i = 0; i < 2000; ++i) {
    xml += "<row><PK_NO>" + std::to_string(i) + "</PK_NO></row>\n";
  }
  xml += "</rowset>";
  RowSetReader reader;
  ASSERT_TRUE(reader.Adopt(fUnZip_Rst(EncodeRowSetPayload(xml))));
  int expected = 0;
  for (auto row = reader.FirstRow(); row; row = row->Next()) {
    ASSERT_EQ(row->Column("PK_NO"), std::to_string(expected));
    ++expected;
  }
  // The loop passes trivially if the rows end early, so the count is what proves that all of them
  // were reached.
  EXPECT_EQ(expected, 2000);
}

}  // namespace
}  // namespace tarvo::codec

namespace tarvo::codec {
namespace {

// The reader against the pugixml document walk it replaced, on documents
// that try every rule: rows in a group, siblings of other names, white
// space, references known and unknown, CDATA, comments and instructions
// inside values, nested elements, NUL characters, and failures.
TEST(RowSetReaderTest, SameValuesAsTheDocumentReader) {
  // Two entries contain a NUL, which would end a plain literal early, so their lengths are given.
  // The rowset text is 36 characters; the NUL and "<junk" make 42, and a NUL inside the value
  // makes 37. Those numbers must change with the text.
  const std::string documents[] = {
      "<?xml version=\"1.0\"?><!-- c --><rowset><meta><n>1</n></meta><g>"
      "<row id=\"1\"><A>  padded  </A><N> 4 </N><A>second</A></row>\n"
      "<item><A>\n  </A><N>&amp;&lt;&gt;&quot;&apos;&#233;&#x4E2D;&#x1F600;&#X41;&#65 &#x;</N></item>"
      "<row><A><![CDATA[ <raw> & ]]></A><N>x<!-- c -->y<?pi z?>w</N></row>"
      "<row><A>a<b>nested<c> deep </c></b>tail</A><N>&#32;</N><D>line&#13;\nx\r\ny\rz</D></row>"
      "<row><A>ab&#0;cd<b>ef</b></A><N>&e; &nbsp; & x</N><D/></row>"
      "</g><row><A>not a row</A></row></rowset>",
      "<!DOCTYPE rowset [<!ENTITY e \"x>\"> <!-- ] -->]><rowset><row><A>1</A></row></rowset>",
      std::string("<rowset><row><A>1</A></row></rowset>\0<junk", 42),
      std::string("<rowset><row><A>1\0</A></row></rowset>", 37),
      "\xEF\xBB\xBF<rowset><row><A>bom</A></row></rowset>",
      "<rowset/>",
      "<other><row><A>1</A></row></other>",
      "<rowset><row></rowset>",
      "<rowset><row a=1/></rowset>",
      "<rowset/><rowset/>",
      "<rowset><!-- open",
      "<rowset><row><A>1</A></row>",
      "",
      "text only",
      "<rowset><A b='>' c=\"'\">v</A><row><A b='>'>q</A></row></rowset>",
  };
  // "EXTRA" and "missing" occur in no document, and "b" only as a nested element or an attribute
  // name.
  const char* names[] = {"A", "N", "D", "b", "EXTRA", "missing"};
  for (const std::string& xml : documents) {
    testing::DocumentRowSet expected;
    // The documents are not marked good or bad; the document reader decides, and the row-set
    // reader must agree.
    const bool expected_ok = expected.Load(xml);
    RowSetReader reader;
    ASSERT_EQ(reader.Load(xml), expected_ok) << xml;
    if (!expected_ok) {
      EXPECT_FALSE(reader.FirstRow()) << xml;
      continue;
    }
    auto row = reader.FirstRow();
    pugi::xml_node node = expected.FirstRow();
    int r = 0;
    // Both walks advance together and stop as soon as either runs out. The check after the loop
    // then requires that the other has ended too.
    for (; row && node; row = row->Next(), node = testing::DocumentRowSet::Next(node), ++r) {
      for (const char* name : names) {
        EXPECT_EQ(row->Column(name), testing::DocumentRowSet::Column(node, name))
            << xml << "\nrow " << r << " column " << name;
      }
    }
    EXPECT_EQ(row.has_value(), static_cast<bool>(node)) << xml << "\nrows end at " << r;
  }
}

}  // namespace
}  // namespace tarvo::codec
