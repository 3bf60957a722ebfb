// CGZip: the capacity rule, zlib's result codes, in-place results and the two
// size properties after each member, with a zlib fake where a code cannot be
// produced with real data.

#include "base/environment.h"
#include "codec/text.h"
#include "codec/zlib_api.h"
#include "log_capture.h"
#include "tarvo/CGZip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compressible(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("report row "[i % 11]);
  return b;
}

Bytes RealUncompress(const Bytes& z, std::size_t capacity) {
  Bytes out(capacity);
  uLongf len = capacity;
  EXPECT_EQ(uncompress(out.data(), &len, z.data(), z.size()), Z_OK);
  out.resize(len);
  return out;
}

// Object with recognisable sizes, to see which ones a member overwrites.
CGZip Preset() {
  CGZip gz;
  gz.OriginalSize(111);
  gz.CompressedSize(222);
  return gz;
}

TEST(CGZipCapacity, RoundsHalfToEven) {
  const struct {
    std::int64_t n, capacity;
  } cases[] = {
      {0, 12},          {1, 13},
      {1000, 1022},     {50, 62},  // 62.5 -> 62
      {150, 164},                  // 163.5 -> 164
      {250, 264},                  // 264.5 -> 264
      {49, 61},                    // 61.49
      {51, 64},                    // 63.51
      {100000, 101012}, {2147483647, 2168958495},
  };
  for (const auto& c : cases) EXPECT_EQ(CGZip::Capacity(c.n), c.capacity) << c.n;
}

TEST(CGZipData, RoundTripRestoresBytesAndClearsSizes) {
  for (std::size_t n : {0u, 1u, 100u, 65536u}) {
    const Bytes original = Compressible(n);
    CGZip gz;
    Bytes data = original;
    ASSERT_EQ(gz.CompressData(data), Z_OK);
    EXPECT_EQ(gz.OriginalSize(), static_cast<std::int32_t>(n));
    EXPECT_EQ(gz.CompressedSize(), static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(RealUncompress(data, n + 1), original) << "a real zlib stream";

    const std::int32_t orig = gz.OriginalSize();
    ASSERT_EQ(gz.DecompressData(data, orig), Z_OK) << n;
    EXPECT_EQ(data, original) << n;
    EXPECT_EQ(gz.OriginalSize(), 0);
    EXPECT_EQ(gz.CompressedSize(), 0);
  }
}

TEST(CGZipData, ExpectedSizeTooSmallGivesBufferError) {
  Bytes data = Compressible(100);
  CGZip gz;
  ASSERT_EQ(gz.CompressData(data), Z_OK);
  const Bytes zipped = data;

  // Capacity 12 for a stream that inflates to 100 bytes.
  gz.OriginalSize(100);
  gz.CompressedSize(7);
  EXPECT_EQ(gz.DecompressData(data, 0), Z_BUF_ERROR);
  EXPECT_EQ(gz.OriginalSize(), 100) << "unchanged on failure";
  EXPECT_EQ(gz.CompressedSize(), 7) << "unchanged on failure";
  EXPECT_LE(data.size(), 12u) << "data holds what the work buffer held";

  // The real size is accepted up to 1 % + 12 bytes above the expected one:
  // capacity(87) = 100 is enough, capacity(86) = 98.86 -> 99 is not.
  Bytes again = zipped;
  EXPECT_EQ(gz.DecompressData(again, 87), Z_OK);
  again = zipped;
  EXPECT_EQ(gz.DecompressData(again, 86), Z_BUF_ERROR);

  // A negative expected size gives an empty work buffer, not a crash.
  again = zipped;
  EXPECT_EQ(gz.DecompressData(again, -1000), Z_BUF_ERROR);
  EXPECT_TRUE(again.empty());
  // ... while an empty stream still fits into it.
  Bytes empty;
  ASSERT_EQ(gz.CompressData(empty), Z_OK);
  EXPECT_EQ(gz.DecompressData(empty, -1000), Z_OK);
  EXPECT_TRUE(empty.empty());
}

TEST(CGZipData, NotAZlibStreamGivesDataError) {
  const Bytes cases[] = {
      {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
      {0x78, 0x9C, 0xFF, 0xFF, 0xFF},  // header, then garbage
      {},
  };
  for (const Bytes& c : cases) {
    CGZip gz = Preset();
    Bytes data = c;
    const int code = gz.DecompressData(data, 1000);
    EXPECT_TRUE(code == Z_DATA_ERROR || (c.empty() && code == Z_BUF_ERROR)) << code;
    EXPECT_EQ(gz.OriginalSize(), 111);
    EXPECT_EQ(gz.CompressedSize(), 222);
  }
  // A stream cut short is damaged data too.
  Bytes data = Compressible(5000);
  CGZip gz;
  ASSERT_EQ(gz.CompressData(data), Z_OK);
  data.resize(data.size() / 2);
  EXPECT_EQ(gz.DecompressData(data, 5000), Z_DATA_ERROR);
}

TEST(CGZipString, RoundTripUsesOneBytePerCharacter) {
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e, report \xC3\xBF \xE2\x82\xAC";  // ..., U+00FF, U+20AC
  CGZip gz;
  std::string s = text;
  ASSERT_EQ(gz.CompressString(s), Z_OK);
  const std::string latin1 = codec::Utf8ToLatin1(text);
  EXPECT_EQ(gz.OriginalSize(), static_cast<std::int32_t>(latin1.size()));
  // The compressed text holds one character per compressed byte.
  const std::string zipped_bytes = codec::Utf8ToLatin1(s);
  EXPECT_EQ(gz.CompressedSize(), static_cast<std::int32_t>(zipped_bytes.size()));
  EXPECT_EQ(RealUncompress(Bytes(zipped_bytes.begin(), zipped_bytes.end()), 100),
            Bytes(latin1.begin(), latin1.end()));

  const std::int32_t orig = gz.OriginalSize();
  ASSERT_EQ(gz.DecompressString(s, orig), Z_OK);
  // U+20AC has no Latin-1 form and comes back as "?".
  EXPECT_EQ(s,
            "Gr\xC3\xBC\xC3\x9F"
            "e, report \xC3\xBF ?");
  EXPECT_EQ(gz.OriginalSize(), 0);
  EXPECT_EQ(gz.CompressedSize(), 0);
}

TEST(CGZipString, CompressStringToByteLeavesTextAndFillsData) {
  const std::string text = "caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9";
  CGZip gz;
  Bytes data = {1, 2, 3};
  ASSERT_EQ(gz.CompressStringToByte(text, data), Z_OK);
  EXPECT_EQ(gz.OriginalSize(), 14) << "length in characters";
  EXPECT_EQ(gz.CompressedSize(), static_cast<std::int32_t>(data.size()));
  const std::string latin1 = codec::Utf8ToLatin1(text);
  EXPECT_EQ(RealUncompress(data, 100), Bytes(latin1.begin(), latin1.end()));
}

TEST(CGZipString, DecompressSizesFromArgumentNotProperty) {
  std::string s(2000, 'x');
  CGZip gz;
  ASSERT_EQ(gz.CompressString(s), Z_OK);
  gz.OriginalSize(2000);
  const std::string zipped = s;
  EXPECT_EQ(gz.DecompressString(s, 10), Z_BUF_ERROR);
  EXPECT_EQ(gz.OriginalSize(), 2000);
  s = zipped;
  EXPECT_EQ(gz.DecompressString(s, 2000), Z_OK);
  EXPECT_EQ(s, std::string(2000, 'x'));
}

// A zlib that fails compression with a chosen code after writing a few bytes,
// or throws as a failed allocation would.
class FailingZlib : public codec::ZlibApi {
 public:
  explicit FailingZlib(int code) : code_(code) {}
  int Compress(std::uint8_t* dest, unsigned long* dest_len, const std::uint8_t*,
               unsigned long) const override {
    if (code_ == kThrow) throw std::bad_alloc();
    std::memcpy(dest, "\x78\x9C\x01", 3);
    *dest_len = 3;
    return code_;
  }
  int Uncompress(std::uint8_t*, unsigned long* dest_len, const std::uint8_t*,
                 unsigned long) const override {
    if (code_ == kThrow) throw std::bad_alloc();
    *dest_len = 0;
    return code_;
  }
  static constexpr int kThrow = 1;

 private:
  int code_;
};

class CGZipFailure : public ::testing::Test {
 protected:
  void Install(const FailingZlib& z) { environment_.emplace(base::Environment{.zlib = &z}); }
  std::optional<base::ScopedEnvironment> environment_;
  codec_test::LogCapture log_;
};

// The property table: on a failed compression only CompressString records
// the compressed size; all three record the original size.
TEST_F(CGZipFailure, CompressSizesFollowTheTable) {
  const FailingZlib zlib(Z_BUF_ERROR);
  Install(zlib);
  {
    CGZip gz = Preset();
    Bytes data = Compressible(40);
    EXPECT_EQ(gz.CompressData(data), Z_BUF_ERROR);
    EXPECT_EQ(gz.OriginalSize(), 40);
    EXPECT_EQ(gz.CompressedSize(), 222);
    EXPECT_EQ(data.size(), 3u) << "replaced by what zlib reported";
  }
  {
    CGZip gz = Preset();
    Bytes data;
    EXPECT_EQ(gz.CompressStringToByte("abcde", data), Z_BUF_ERROR);
    EXPECT_EQ(gz.OriginalSize(), 5);
    EXPECT_EQ(gz.CompressedSize(), 222);
  }
  {
    CGZip gz = Preset();
    std::string s = "abcdef";
    EXPECT_EQ(gz.CompressString(s), Z_BUF_ERROR);
    EXPECT_EQ(gz.OriginalSize(), 6);
    EXPECT_EQ(gz.CompressedSize(), 3) << "set whatever the code";
    EXPECT_EQ(s, "x\xC2\x9C\x01");
  }
  EXPECT_TRUE(log_.Messages().empty()) << "zlib codes are not logged";
}

TEST_F(CGZipFailure, MemoryErrorCodeIsPassedOn) {
  const FailingZlib zlib(Z_MEM_ERROR);
  Install(zlib);
  CGZip gz = Preset();
  Bytes data = Compressible(10);
  EXPECT_EQ(gz.DecompressData(data, 10), Z_MEM_ERROR);
  EXPECT_EQ(gz.OriginalSize(), 111);
  EXPECT_EQ(gz.CompressedSize(), 222);
}

// A run-time failure inside a member is logged with its description and
// reported as Z_MEM_ERROR; the caller's data is left as it was.
TEST_F(CGZipFailure, RunTimeFailureIsLoggedAndLeavesDataUntouched) {
  const FailingZlib zlib(FailingZlib::kThrow);
  Install(zlib);
  CGZip gz = Preset();
  Bytes data = Compressible(10);
  EXPECT_EQ(gz.DecompressData(data, 10), Z_MEM_ERROR);
  EXPECT_EQ(data, Compressible(10));
  std::string s = "text";
  EXPECT_EQ(gz.CompressString(s), Z_MEM_ERROR);
  EXPECT_EQ(s, "text");
  EXPECT_EQ(gz.CompressedSize(), 222);
  const auto lines = log_.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CGZip.DecompressData: std::bad_alloc");
  EXPECT_EQ(lines[1], "CGZip.CompressString: std::bad_alloc");
}

}  // namespace
}  // namespace tarvo
