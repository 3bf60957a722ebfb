// CBase64: known answers, the decoding rules at their edges, agreement of the
// fast path with a literal reading of the rules, and round trips.

#include "codec/text.h"
#include "log_capture.h"
#include "tarvo/CBase64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes RandomBytes(std::size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// The decoding rules read literally: remove CR and LF, then groups of four by
// alphabet position. Slow and simple, to check the table-driven decoder.
std::optional<Bytes> ReferenceDecode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  Bytes out;
  int s[4] = {0, 0, 0, 0};
  for (std::size_t g = 0; g < clean.size(); g += 4) {
    int count = 4;
    for (int j = 0; j < 4; ++j) {
      const std::size_t p = g + j < clean.size() ? kAlphabet.find(clean[g + j]) + 1 : 1;
      if (p == 0) return std::nullopt;  // npos + 1: not in the alphabet
      if (p == 65) {
        count = j;
        break;
      }
      s[j] = static_cast<int>(p - 1);
    }
    const int b[3] = {s[0] * 4 + (s[1] >> 4), (s[1] & 15) * 16 + (s[2] >> 2),
                      (s[2] & 3) * 64 + s[3]};
    for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<std::uint8_t>(b[k]));
  }
  return out;
}

struct DecodeCase {
  const char* text;
  const char* hex;  // expected bytes
};

TEST(CBase64Decode, KnownAnswers) {
  const DecodeCase cases[] = {
      {"", ""},
      {"QUJD", "414243"},
      {"QUI=", "4142"},
      {"QQ==", "41"},
      {"QUJ", "414240"},  // short last group padded with "A"
      {"QQ", "410000"},
      {"Q", "400000"},
      {"QQ==QUJD", "41414243"},  // decoding goes on after a padded group
      {"QUI=QQ==", "414241"},
      {"qq==", "aa"},  // case matters
      {"Zm9vYmFy", "666f6f626172"},
      {"Zm9vYg==", "666f6f62"},
      {"////", "ffffff"},
      {"++++", "fbefbe"},
      {"QUJD\r\nQUJD", "414243414243"},
      {"Q\rU\nJ\r\nD", "414243"},  // line breaks inside a group
      {"\r\n\r\n", ""},
      {"QQ=A", "41"},  // the rest of a padded group is not read
      {"QQ=!", "41"},
      {"QQ=\r\n=QUJD", "41414243"},
  };
  CBase64 codec;
  for (const auto& c : cases) {
    EXPECT_EQ(codec.DecodeBase64Byte(c.text), Hex(c.hex)) << "text: " << c.text;
  }
}

// "=" as the first or second character of a group: no bytes from that group,
// the next group decodes as usual, and nothing is read past the text.
TEST(CBase64Decode, GroupsStartingWithPadGiveNoBytes) {
  const DecodeCase cases[] = {
      {"=", ""},
      {"==", ""},
      {"====", ""},
      {"=QUJ", ""},
      {"Q===", ""},
      {"Q=", ""},
      {"=AAAQUJD", "414243"},
      {"QUJD=", "414243"},
      {"QUJDQ=", "414243"},
      {"QUJD====QQ==", "41424341"},
  };
  CBase64 codec;
  for (const auto& c : cases) {
    EXPECT_EQ(codec.DecodeBase64Byte(c.text), Hex(c.hex)) << "text: " << c.text;
  }
}

TEST(CBase64Decode, CharactersOutsideTheAlphabetGiveEmptyResult) {
  const char* bad[] = {
      "QU JD", "QUJD!",       " QUJD", "QUJD ",     "QUJD\t", "QUJDQUJDQUJDQUJD QUJD",
      "QU-_",  "QUJ\xC3\xA9", "Q.==",  "QUJD\fQUJD"};
  codec_test::LogCapture log;
  CBase64 codec;
  for (const char* text : bad) {
    const std::string s = text;
    EXPECT_TRUE(codec.DecodeBase64Byte(s).empty()) << "text: " << text;
    EXPECT_EQ(codec.DecodeBase64String(s), "") << "text: " << text;
    EXPECT_EQ(codec.DecodeBase64StringUnicode(s), "") << "text: " << text;
  }
  // An embedded NUL is a character like any other.
  EXPECT_TRUE(codec.DecodeBase64Byte(std::string("QUJD\0QUJD", 9)).empty());
  EXPECT_TRUE(log.Messages().empty()) << "bad text is not a run-time failure";
}

// A bad character anywhere, inside or outside the fast path's blocks, fails
// the whole text.
TEST(CBase64Decode, BadCharacterAtEveryPositionFails) {
  std::mt19937 rng(7);
  CBase64 codec;
  const std::string good = codec.EncodeBase64Byte(RandomBytes(60, rng));
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (char bad : {' ', '*', '\t'}) {
      std::string text = good;
      text[i] = bad;
      EXPECT_TRUE(codec.DecodeBase64Byte(text).empty()) << "position " << i << " char " << int(bad);
    }
  }
}

// Every text up to six characters over a small alphabet that mixes values,
// padding, line breaks and a bad character: the decoder agrees with the
// literal rules (and, run under a sanitizer, reads nothing out of bounds).
TEST(CBase64Decode, AgreesWithTheRulesOnAllShortTexts) {
  const std::string symbols = "QA/=\r\n ";
  CBase64 codec;
  std::string text;
  std::size_t checked = 0;
  for (std::size_t len = 0; len <= 6; ++len) {
    std::vector<std::size_t> idx(len, 0);
    for (;;) {
      text.clear();
      for (std::size_t k : idx) text.push_back(symbols[k]);
      const auto want = ReferenceDecode(text);
      ASSERT_EQ(codec.DecodeBase64Byte(text), want.value_or(Bytes{}))
          << "text bytes: " << testing::PrintToString(text);
      ++checked;
      std::size_t k = 0;
      while (k < len && ++idx[k] == symbols.size()) idx[k++] = 0;
      if (k == len) break;
    }
  }
  EXPECT_GT(checked, 100000u);
}

TEST(CBase64Decode, AgreesWithTheRulesOnLongRandomTexts) {
  std::mt19937 rng(11);
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  CBase64 codec;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t len = rng() % 200;
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned r = rng() % 100;
      text.push_back(r < 3 ? '=' : r < 5 ? '\r' : r < 7 ? '\n' : symbols[rng() % 64]);
    }
    const auto want = ReferenceDecode(text);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(codec.DecodeBase64Byte(text), *want) << "text: " << text;
  }
}

// Wrapped and unwrapped texts long enough for the bulk paths, with "=" or a
// stray line break dropped in at random places. Lines end in CR LF, LF or CR
// and are 76 or 64 characters wide (whole groups, the bulk line path) or 78
// (groups spanning the line breaks).
TEST(CBase64Decode, AgreesWithTheRulesOnWrappedTexts) {
  std::mt19937 rng(13);
  CBase64 codec;
  const struct {
    const char* line_break;  // "" for an unwrapped text
    std::size_t width;
  } layouts[] = {{"", 0}, {"\r\n", 76}, {"\n", 76}, {"\r", 64}, {"\r\n", 78}};
  for (int round = 0; round < 400; ++round) {
    const auto& layout = layouts[round % std::size(layouts)];
    const Bytes data = RandomBytes(100 + rng() % 400, rng);
    std::string text = codec.EncodeBase64Byte(data);
    if (layout.width > 0) {
      std::string wrapped;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && i % layout.width == 0) wrapped += layout.line_break;
        wrapped += text[i];
      }
      text = wrapped;
    }
    for (int k = 0; k < (round / 5) % 4; ++k) {
      const std::size_t at = rng() % text.size();
      if (text[at] != '\r' && text[at] != '\n') text[at] = (k % 2) ? '=' : '\n';
    }
    const auto want = ReferenceDecode(text);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(codec.DecodeBase64Byte(text), *want)
        << "round " << round << " width " << layout.width;
  }
}

// Every byte value at every position of a wrapped line and of an unwrapped
// block: the bulk decoders classify each character as the rules do.
TEST(CBase64Decode, EveryByteValueAtEveryPosition) {
  std::mt19937 rng(17);
  CBase64 codec;
  const std::string text = codec.EncodeBase64Byte(RandomBytes(171, rng));  // 228 characters
  std::string wrapped, lf_wrapped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % 76 == 0) {
      wrapped += "\r\n";
      lf_wrapped += "\n";
    }
    wrapped += text[i];
    lf_wrapped += text[i];
  }
  for (const std::string& base : {wrapped, lf_wrapped, text}) {
    for (std::size_t at = 78; at < 78 + 76; ++at) {
      if (base[at] == '\r' || base[at] == '\n') continue;
      for (int v = 0; v < 256; ++v) {
        std::string t = base;
        t[at] = static_cast<char>(v);
        const auto want = ReferenceDecode(t);
        ASSERT_EQ(codec.DecodeBase64Byte(t), want.value_or(Bytes{}))
            << "byte " << v << " at " << at;
      }
    }
  }
}

TEST(CBase64Decode, StringReadsBytesAsLatin1) {
  CBase64 codec;
  EXPECT_EQ(codec.DecodeBase64String("QUJD"), "ABC");
  // 41 E9 FF 00 -> "A", U+00E9, U+00FF, U+0000
  EXPECT_EQ(codec.DecodeBase64String(codec.EncodeBase64Byte(Hex("41e9ff00"))),
            std::string("A\xC3\xA9\xC3\xBF\0", 6));
  EXPECT_EQ(codec.DecodeBase64String(""), "");
}

TEST(CBase64Decode, UnicodeReadsBytesAsUtf16Le) {
  CBase64 codec;
  EXPECT_EQ(codec.DecodeBase64StringUnicode("QQBCAA=="), "AB");
  EXPECT_EQ(codec.DecodeBase64StringUnicode("QQBC"), "A");  // odd last byte dropped
  EXPECT_EQ(codec.DecodeBase64StringUnicode(""), "");
  // A lone high surrogate followed by "A": U+FFFD then "A".
  EXPECT_EQ(codec.DecodeBase64StringUnicode(codec.EncodeBase64Byte(Hex("00d84100"))),
            "\xEF\xBF\xBD"
            "A");
  // Valid UTF-16 (BMP, Latin-1 and a surrogate pair) comes back exactly.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  const std::string utf16 = codec::Utf8ToUtf16Le(text);
  EXPECT_EQ(
      codec.DecodeBase64StringUnicode(codec.EncodeBase64Byte(Bytes(utf16.begin(), utf16.end()))),
      text);
}

TEST(CBase64Encode, KnownAnswers) {
  const struct {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},
      {"41", "QQ=="},
      {"4142", "QUI="},
      {"414243", "QUJD"},
      {"66", "Zg=="},
      {"666f", "Zm8="},
      {"666f6f", "Zm9v"},
      {"666f6f62", "Zm9vYg=="},
      {"666f6f6261", "Zm9vYmE="},
      {"666f6f626172", "Zm9vYmFy"},
      {"fbefbe", "++++"},
      {"ffffff", "////"},
      {"000000", "AAAA"},
  };
  CBase64 codec;
  for (const auto& c : cases) EXPECT_EQ(codec.EncodeBase64Byte(Hex(c.hex)), c.text) << c.hex;
}

// Every length from 0 to 300: the text has the padded length, the padding the
// remainder asks for, no line breaks, and decodes back to the same bytes, also
// with CR LF inserted every 76 characters or at random places.
TEST(CBase64RoundTrip, EveryLength) {
  std::mt19937 rng(3);
  CBase64 codec;
  for (std::size_t n = 0; n <= 300; ++n) {
    const Bytes data = RandomBytes(n, rng);
    const std::string text = codec.EncodeBase64Byte(data);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    const std::size_t pads = n % 3 == 0 ? 0 : 3 - n % 3;
    EXPECT_EQ(text.find('='), pads == 0 ? std::string::npos : text.size() - pads) << n;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << n;
    EXPECT_EQ(codec.DecodeBase64Byte(text), data) << n;

    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && i % 76 == 0) wrapped += "\r\n";
      wrapped += text[i];
    }
    EXPECT_EQ(codec.DecodeBase64Byte(wrapped), data) << n;

    std::string scattered = text;
    for (int k = 0; k < 5 && !scattered.empty(); ++k) {
      scattered.insert(rng() % (scattered.size() + 1), (rng() & 1) ? "\r" : "\n");
    }
    EXPECT_EQ(codec.DecodeBase64Byte(scattered), data) << n << " " << scattered;
  }
}

TEST(CBase64RoundTrip, LargeBuffer) {
  std::mt19937 rng(5);
  CBase64 codec;
  const Bytes data = RandomBytes(1 << 20, rng);
  EXPECT_EQ(codec.DecodeBase64Byte(codec.EncodeBase64Byte(data)), data);
}

TEST(CBase64RoundTrip, ConcatenatedTextsDecodeToConcatenatedBytes) {
  std::mt19937 rng(9);
  CBase64 codec;
  for (std::size_t a = 0; a < 7; ++a) {
    for (std::size_t b = 0; b < 7; ++b) {
      const Bytes x = RandomBytes(a, rng), y = RandomBytes(b, rng);
      Bytes xy = x;
      xy.insert(xy.end(), y.begin(), y.end());
      EXPECT_EQ(codec.DecodeBase64Byte(codec.EncodeBase64Byte(x) + codec.EncodeBase64Byte(y)), xy)
          << a << "+" << b;
    }
  }
}

}  // namespace
}  // namespace tarvo
