// Text conversions: known answers for each direction, the replacement rules
// for what cannot be mapped, exact round trips of valid text, and the
// incremental decoder agreeing with the one-shot one at every split.

#include "codec/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tarvo::codec {
namespace {

std::string Utf16(const std::string& bytes) {
  return Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(Latin1, ToUtf8AndBack) {
  const struct {
    std::string latin1;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {"ABC", "ABC"},
      {"\xE9", "\xC3\xA9"},
      {"\xFF\x80", "\xC3\xBF\xC2\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Latin1ToUtf8(c.latin1), c.utf8);
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
}

TEST(Latin1, UnmappableBecomesQuestionMark) {
  const struct {
    std::string utf8;
    std::string latin1;
  } cases[] = {
      {"\xE2\x82\xAC", "?"},          // U+20AC, one character
      {"a\xF0\x9F\x98\x80z", "a?z"},  // outside the BMP, still one character
      {"\xC3", "?"},                  // truncated sequence
      {"\x80\x80", "??"},             // stray continuation bytes
      {"\xC0\xAF", "??"},             // overlong form
      {"\xED\xA0\x80", "???"},        // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
}

TEST(Utf16Le, KnownAnswers) {
  const struct {
    std::string utf8;
    std::string utf16;
  } cases[] = {
      {"", ""},
      {"AB", std::string("A\0B\0", 4)},
      {"\xC3\xA9", std::string("\xE9\0", 2)},
      {"\xE2\x82\xAC", "\xAC\x20"},
      {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},  // U+1F600 as D83D DE00
      {"\xEF\xBB\xBF<", std::string("\xFF\xFE<\0", 4)},          // a byte-order mark is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16Le(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf16Le, LoneSurrogatesAndOddBytes) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    std::string utf16;
    std::string utf8;
  } cases[] = {
      {std::string("\x00\xD8", 2), kFffd},  // high at the end
      {std::string("\x00\xD8"
                   "A\0",
                   4),
       kFffd + "A"},  // high, then no low
      {std::string("\x00\xDC"
                   "A\0",
                   4),
       kFffd + "A"},  // low without high
      {std::string("\x00\xD8\x00\xD8\x00\xDC", 6), kFffd + "\xF0\x90\x80\x80"},
      {std::string("A\0B", 3), "A"},  // odd last byte dropped
      {std::string("A", 1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16(c.utf16), c.utf8);
  // Malformed UTF-8 becomes U+FFFD on the way to UTF-16.
  EXPECT_EQ(Utf8ToUtf16Le("\xFF"), "\xFD\xFF");
}

TEST(Utf16Le, ValidUtf16RoundTripsExactly) {
  std::mt19937 rng(1);
  for (int round = 0; round < 200; ++round) {
    std::string utf16;
    for (int k = 0; k < 100; ++k) {
      const unsigned r = rng() % 4;
      std::uint32_t unit = r == 0   ? rng() % 0x80
                           : r == 1 ? rng() % 0xD800
                                    : 0xE000 + rng() % 0x2000;
      if (r == 3 && rng() % 2) {  // a surrogate pair
        const std::uint32_t hi = 0xD800 + rng() % 0x400, lo = 0xDC00 + rng() % 0x400;
        utf16 += static_cast<char>(hi & 0xFF);
        utf16 += static_cast<char>(hi >> 8);
        unit = lo;
      }
      utf16 += static_cast<char>(unit & 0xFF);
      utf16 += static_cast<char>(unit >> 8);
    }
    ASSERT_EQ(Utf8ToUtf16Le(Utf16(utf16)), utf16) << round;
  }
}

// Split points inside code units, inside surrogate pairs and inside the fast
// ASCII blocks must not change the text.
TEST(Utf16LeDecoderTest, AnySplitGivesTheSameText) {
  const std::string text =
      "0123456789abcdefghij\xC3\xA9\xF0\x9F\x98\x80"
      "0123456789ABCDEF\xE2\x82\xAC";
  std::string utf16 = Utf8ToUtf16Le(text) + std::string("\x00\xD8", 2) + "x";
  const std::string whole = Utf16(utf16);
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf16.data());
  for (std::size_t a = 0; a <= utf16.size(); ++a) {
    for (std::size_t b = a; b <= utf16.size(); ++b) {
      Utf16LeDecoder d;
      std::string out;
      d.Feed(p, a, out);
      d.Feed(p + a, b - a, out);
      d.Feed(p + b, utf16.size() - b, out);
      d.Finish(out);
      ASSERT_EQ(out, whole) << a << " " << b;
    }
  }
  EXPECT_EQ(whole, text + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarvo::codec
