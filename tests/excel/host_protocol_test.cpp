// The sheet host protocol: frames, fields and variants, with known bytes,
// round trips and the malformed inputs a reader must refuse.
#include "excel/host_protocol.h"

#include "excel/pipe_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarvo::excel::protocol {
namespace {

using automation::Variant;

TEST(HostProtocolTest, FrameHasBigEndianLengths) {
  const std::string frame = *EncodeFrame({"ab", ""});
  // The body takes 10 bytes: 4 + 2 for "ab" and 4 + 0 for the empty field. With its own length in
  // front the frame has 14. The literal is split before "ab" because a and b are hex digits and
  // would join the \x02 escape.
  EXPECT_EQ(frame, std::string("\0\0\0\x0a\0\0\0\x02"
                               "ab\0\0\0\0",
                               14));
  // DecodeBody expects the body alone, so the 4 bytes of frame length are cut off.
  const auto body = DecodeBody(std::string_view(frame).substr(4));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (Fields{"ab", ""}));
}

// The limit counts a field's length prefix but not the frame's. A single field of kMaxBody - 4
// bytes therefore just fits, and its frame is kMaxBody + 4 bytes long.
TEST(HostProtocolTest, AFrameCarriesABodyUpToTheLimitAndNoMore) {
  const struct {
    const char* name;
    std::size_t field_size;  // one field: the body is 4 bytes more
    bool fits;
  } cases[] = {
      {"body of exactly kMaxBody", kMaxBody - 4, true},
      {"body one byte over", kMaxBody - 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Result<std::string> frame = EncodeFrame({std::string(c.field_size, 'x')});
    ASSERT_EQ(frame.ok(), c.fits);
    if (c.fits) {
      EXPECT_EQ(frame->size(), 4 + std::size_t{kMaxBody});
    } else {
      EXPECT_EQ(frame.status().code(), base::StatusCode::kInvalidArgument);
      EXPECT_EQ(frame.status().message(), "message too large for the sheet host protocol");
    }
  }
}

// The cases break off in different places: inside a length, inside the first field (5 bytes
// promised, 3 there), and inside a second field after a good first one.
TEST(HostProtocolTest, MalformedBodiesAreRefused) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"short length", std::string("\0\0", 2)},
      {"field past the end", std::string("\0\0\0\x05"
                                         "abc",
                                         7)},
      {"second field cut", std::string("\0\0\0\x01"
                                       "a\0\0\0\x09"
                                       "b",
                                       10)},
  };
  for (const auto& c : cases) {
    const auto decoded = DecodeBody(c.body);
    EXPECT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.status().code(), base::StatusCode::kCorruption) << c.name;
  }
}

// A variant takes two fields, a tag and its text. R8 is written with 17 significant digits, enough
// for the same double to come back. The text with a zero byte has no expected C string, which
// would end at that byte, so only its round trip is checked.
TEST(HostProtocolTest, VariantsRoundTripWithTheirWireForm) {
  const struct {
    Variant value;
    const char* tag;
    const char* text;
  } cases[] = {
      {Variant(), "empty", ""},
      {Variant::I2(-32768), "i2", "-32768"},
      {Variant::I4(2147483647), "i4", "2147483647"},
      {Variant::R8(0.1), "r8", "0.10000000000000001"},
      {Variant::Bool(false), "bool", "false"},
      {Variant::Text(std::string("a\0b", 3)), "text", nullptr},
  };
  for (const auto& c : cases) {
    Fields f;
    ASSERT_TRUE(AppendVariant(f, c.value)) << c.tag;
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], c.tag);
    if (c.text) {
      EXPECT_EQ(f[1], c.text) << c.tag;
    }
    const auto back = ReadVariant(f, 0);
    ASSERT_TRUE(back) << c.tag;
    EXPECT_EQ(*back, c.value) << c.tag;
  }
  // The field already present shows that a refused value leaves the list as it was, without a lone
  // tag.
  Fields f{"before"};
  const base::Status bytes = AppendVariant(f, Variant::FromBytes({1, 2}));
  EXPECT_EQ(bytes.code(), base::StatusCode::kInvalidArgument);
  EXPECT_EQ(bytes.message(), "a value of this kind cannot be passed to or from the sheet host");
  EXPECT_EQ(f, Fields{"before"}) << "nothing appended";
}

TEST(HostProtocolTest, MalformedVariantsAreRefused) {
  // In order: no text field, 40000 above the i2 maximum of 32767, trailing characters, empty or
  // incomplete numbers, a bool that is not spelled as a word, text after "empty", and a tag the
  // reader does not know.
  const Fields cases[] = {
      {"i2"},     {"i2", "40000"}, {"i2", "1x"},      {"i4", ""},    {"r8", "1.5e"},
      {"r8", ""}, {"bool", "1"},   {"empty", "junk"}, {"date", "1"},
  };
  for (const auto& c : cases) {
    const auto read = ReadVariant(c, 0);
    EXPECT_FALSE(read) << c[0];
    EXPECT_EQ(read.status().code(), base::StatusCode::kCorruption) << c[0];
  }
}

TEST(HostProtocolTest, PipeTransferReportsTheOtherEndGoing) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(WriteAll(p[1], *EncodeFrame({"run", "x!y", "1"})), PipeStatus::kOk);
  Fields got;
  ASSERT_EQ(ReadFrame(p[0], std::chrono::milliseconds(1000), &got), PipeStatus::kOk);
  EXPECT_EQ(got, (Fields{"run", "x!y", "1"}));

  // Nothing written: the deadline passes.
  EXPECT_EQ(ReadFrame(p[0], std::chrono::milliseconds(20), &got), PipeStatus::kTimedOut);
  // got still held the "run" frame, so a timed-out read must clear it.
  EXPECT_TRUE(got.empty());
  // Half a frame, then the writer closes.
  const std::string frame = *EncodeFrame({"abcdef"});
  // Six of the 14 bytes: the whole body length and half of the field's length.
  ASSERT_EQ(WriteAll(p[1], frame.substr(0, 6)), PipeStatus::kOk);
  ::close(p[1]);
  // With no deadline, only the closed write end can finish this read, so the close has to come
  // first.
  EXPECT_EQ(ReadFrame(p[0], std::nullopt, &got), PipeStatus::kClosed);
  ::close(p[0]);

  // Writing to a pipe nobody reads fails without killing the process.
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  // Such a write raises SIGPIPE, which by default ends the process, so returning kClosed at all is
  // part of the check.
  EXPECT_EQ(WriteAll(p[1], frame), PipeStatus::kClosed);
  ::close(p[1]);
}

TEST(HostProtocolTest, OversizedLengthIsCorruption) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The length reads as 0x7f000000, over two billion. No body follows and the writer stays open,
  // so the reader must refuse on the length alone; waiting for the body would give kTimedOut.
  ASSERT_EQ(WriteAll(p[1], std::string("\x7f\0\0\0", 4)), PipeStatus::kOk);
  Fields got;
  EXPECT_EQ(ReadFrame(p[0], std::chrono::milliseconds(1000), &got), PipeStatus::kCorrupt);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace tarvo::excel::protocol
