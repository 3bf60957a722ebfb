// The streamed decoding of a payload against fUnZip_Rst: for every line
// layout of the Base64 text and every size of read, the pieces make exactly
// fUnZip_Rst's text; failures give fUnZip_Rst's log lines.

#include "codec/payload_stream.h"

#include "codec/base64_codec.h"
#include "codec/payload.h"
#include "codec/text.h"
#include "log_capture.h"
#include "tests/support/payload_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo::codec {
namespace {

using testing::Zlib;

// Decodes the same payloads with PayloadDecoder and with fUnZip_Rst, which serves as the reference
// for text and log lines. Base64 lays out the encoded bytes in lines, and Decode feeds them
// through a SteppedPayload and joins the pieces. A LogCapture has to be in place before the
// decoding whose messages it reads.
std::string Base64(std::string_view bytes, std::size_t width, std::string_view eol) {
  return testing::Base64Lines(bytes, width, eol);
}

// Holds the first status other than kText, and the text gathered before it, even when decoding
// failed.
struct Decoded {
  PayloadDecoder::Status status;
  std::string text;
};

Decoded Decode(const std::string& payload, std::size_t step) {
  testing::SteppedPayload source(payload, step);
  PayloadDecoder decoder(source);
  Decoded d;
  std::string_view piece;
  while ((d.status = decoder.Next(&piece)) == PayloadDecoder::Status::kText) d.text += piece;
  return d;
}

TEST(PayloadDecoderTest, PiecesMakeTheTextOfTheWholeDecoding) {
  std::string xml = "<rowset>";
  for (int r = 0; r < 4000; ++r) {
    // Every third row gets a character that needs a surrogate pair in UTF-16, the others a
    // two-byte UTF-8 one, so piece boundaries have multi-unit characters to fall into.
    xml += "<row><A>" + std::to_string(r) + (r % 3 ? " caf\xc3\xa9" : " \xf0\x9f\x98\x80") +
           "</A></row>\n";
  }
  // A lone high surrogate at the very end becomes U+FFFD only when the text ends.
  const std::string zipped = Zlib(Utf8ToUtf16Le(xml + "</rowset>") + std::string("\x00\xD8", 2));
  // 76 and 64 are multiples of 4, but 78 is 19 groups and 2 characters, so its line breaks cut
  // through Base64 groups.
  const struct {
    std::size_t width;
    const char* eol;
  } layouts[] = {{76, "\r\n"}, {0, ""}, {78, "\r\n"}, {64, "\n"}, {76, "\r"}};
  for (const auto& l : layouts) {
    const std::string payload = Base64(zipped, l.width, l.eol);
    const std::string whole = fUnZip_Rst(payload);
    // fUnZip_Rst returns empty text on failure, which would make the comparison below meaningless.
    ASSERT_FALSE(whole.empty());
    // Reads of 3 drift against the groups of 4, ending at characters 3, 6, 9 and so on.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, payload.size()}) {
      const Decoded d = Decode(payload, step);
      EXPECT_EQ(d.status, PayloadDecoder::Status::kEnd) << l.width << " " << step;
      // EXPECT_TRUE keeps a mismatch from printing both long texts; the sizes are shown instead.
      EXPECT_TRUE(d.text == whole) << "width " << l.width << ", read " << step << " at a time: "
                                   << d.text.size() << " vs " << whole.size();
    }
  }
}

TEST(PayloadDecoderTest, FailuresLogWhatFUnZipRstLogs) {
  const std::string good = Base64(Zlib(Utf8ToUtf16Le("<rowset/>")), 76, "\r\n");
  // "QUJDREVG" is valid Base64 for "ABCDEF", so it fails only at the inflating step. The "*" case
  // requires the text to be checked even past the end of the zlib stream.
  const struct {
    const char* name;
    std::string payload;
    PayloadDecoder::Status status;
    const char* line;
  } cases[] = {
      {"a space", "QUJD REVG", PayloadDecoder::Status::kNotBase64,
       "fUnZip_Rst: the payload is not Base64 text"},
      {"only line breaks", "\r\n", PayloadDecoder::Status::kNotBase64,
       "fUnZip_Rst: the payload is not Base64 text"},
      {"not zlib", "QUJDREVG", PayloadDecoder::Status::kUnzipError, "Unzip Error"},
      {"truncated", good.substr(0, good.size() - 8), PayloadDecoder::Status::kUnzipError,
       "Unzip Error"},
      {"bad text after the stream", good + "*", PayloadDecoder::Status::kNotBase64,
       "fUnZip_Rst: the payload is not Base64 text"},
  };
  for (const auto& c : cases) {
    codec_test::LogCapture log;
    EXPECT_EQ(fUnZip_Rst(c.payload), "") << c.name;
    ASSERT_EQ(log.Messages(), std::vector<std::string>{c.line}) << c.name;
    // A second capture has its own folder, so the line from fUnZip_Rst cannot be counted as the
    // decoder's.
    codec_test::LogCapture streamed_log;
    EXPECT_EQ(Decode(c.payload, 5).status, c.status) << c.name;
    EXPECT_EQ(streamed_log.Messages(), std::vector<std::string>{c.line}) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::codec
