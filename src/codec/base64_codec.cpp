#include "codec/base64_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tarvo::codec {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;
constexpr std::uint8_t kPad = 0xFE;
// Set in every fast-table entry of a character that is not one of the 64
// value characters; OR-ing four entries keeps it visible.
constexpr std::uint32_t kFastReject = 0x01000000;

constexpr std::array<std::uint8_t, 256> MakeValues() {
  std::array<std::uint8_t, 256> v{};
  for (auto& x : v) x = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  v['='] = kPad;
  return v;
}
constexpr std::array<std::uint8_t, 256> kValue = MakeValues();

// Entry [pos][c] holds the bits that character c at group position pos
// contributes to the three output bytes, laid out as a little-endian word
// (byte 0 = first output byte).
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeFastTables() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t s = kValue[c];
    if (s >= 64) {
      for (auto& row : t) row[c] = kFastReject;
      continue;
    }
    t[0][c] = s << 2;
    t[1][c] = (s >> 4) | ((s & 0x0F) << 12);
    t[2][c] = ((s >> 2) << 8) | ((s & 0x03) << 22);
    t[3][c] = s << 16;
  }
  return t;
}
constexpr auto kFast = MakeFastTables();

inline std::uint32_t FastGroup(const unsigned char* p) {
  return kFast[0][p[0]] | kFast[1][p[1]] | kFast[2][p[2]] | kFast[3][p[3]];
}

inline void Store3(std::uint8_t* out, std::uint32_t word) {
  // Writes four bytes (the fourth is overwritten by the next group or lies in
  // the slack byte of the output area). The tables assume little-endian order.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
  }
}

inline bool IsLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }

// Decodes `groups` groups of four alphabet characters at p into o; false
// (with o holding garbage) when any character is not one of the 64.
bool DecodeBlockScalar(const unsigned char* p, std::size_t groups, std::uint8_t* o) {
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint32_t w = FastGroup(p + 4 * g);
    seen |= w;
    Store3(o + 3 * g, w);
  }
  return !(seen & kFastReject);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with SSSE3, sixteen characters a step: the characters are
// classified by their high and low nibbles (a character is valid when the
// two nibble classes share no bit), turned into sextets by adding a per-class
// offset, and packed into twelve bytes. A step stores sixteen bytes, so it
// runs only while at least one more group of the block follows it; that
// group overwrites the four extra bytes.
__attribute__((target("ssse3,sse4.1"))) bool DecodeBlockSsse3(const unsigned char* p,
                                                              std::size_t groups, std::uint8_t* o) {
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i mask_2f = _mm_set1_epi8(0x2F);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m128i bad = _mm_setzero_si128();
  std::size_t g = 0;
  for (; g + 5 <= groups; g += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * g));
    const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(in, 4), mask_2f);
    const __m128i lo = _mm_shuffle_epi8(lut_lo, _mm_and_si128(in, mask_2f));
    const __m128i hi = _mm_shuffle_epi8(lut_hi, hi_nibbles);
    bad = _mm_or_si128(bad, _mm_and_si128(lo, hi));
    const __m128i eq_2f = _mm_cmpeq_epi8(in, mask_2f);
    const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(eq_2f, hi_nibbles));
    const __m128i sextets = _mm_add_epi8(in, roll);
    const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
    const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 3 * g), _mm_shuffle_epi8(words, pack));
  }
  const bool tail_ok = DecodeBlockScalar(p + 4 * g, groups - g, o + 3 * g);
  return tail_ok && _mm_testz_si128(bad, bad);
}

using DecodeBlockFn = bool (*)(const unsigned char*, std::size_t, std::uint8_t*);

DecodeBlockFn PickDecodeBlock() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) {
    return DecodeBlockSsse3;
  }
  return DecodeBlockScalar;
}

inline bool DecodeBlock(const unsigned char* p, std::size_t groups, std::uint8_t* o) {
  static const DecodeBlockFn fn = PickDecodeBlock();
  return fn(p, groups, o);
}
#else
inline bool DecodeBlock(const unsigned char* p, std::size_t groups, std::uint8_t* o) {
  return DecodeBlockScalar(p, groups, o);
}
#endif

// How the text is wrapped: lines of a fixed width (the service wraps at 76
// with CR LF; other writers use LF or CR alone, or 64 characters), found from
// the first line break. width is 0 when the first line's width is not a whole
// number of groups, or when there is no line break near the start.
struct Wrap {
  std::size_t width = 0;
  unsigned char first = 0;   // the line break's first character
  unsigned char second = 0;  // its second one (LF after CR), or 0
};

Wrap DetectWrap(const unsigned char* p, const unsigned char* end) {
  const std::size_t scan = std::min<std::size_t>(end - p, 1024);
  std::size_t len = 0;
  while (len < scan && !IsLineBreak(p[len])) ++len;
  if (len == scan || len == 0 || len % 4 != 0) return {};
  Wrap w{len, p[len], 0};
  if (p[len] == '\r' && len + 1 < static_cast<std::size_t>(end - p) && p[len + 1] == '\n') {
    w.second = '\n';
  }
  return w;
}

// True when a whole line of w.width characters at p is followed by the line
// break the text uses; *next is then the start of the next line.
inline bool AtWrappedLine(const unsigned char* p, const unsigned char* end, const Wrap& w,
                          const unsigned char** next) {
  const std::size_t brk = w.second ? 2 : 1;
  if (static_cast<std::size_t>(end - p) < w.width + brk) return false;
  if (p[w.width] != w.first || (w.second && p[w.width + 1] != w.second)) return false;
  *next = p + w.width + brk;
  return true;
}

}  // namespace

base::Result<std::size_t> DecodeBase64Into(std::string_view text, std::uint8_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::uint8_t* o = out;
  // Sextets persist from group to group, as the rules say; slots a padded
  // group leaves unfilled never reach the output.
  std::uint8_t s[4] = {0, 0, 0, 0};
  constexpr std::size_t kBlock = 64;  // characters per unwrapped block
  const Wrap wrap = DetectWrap(p, end);

  while (p < end) {
    // Bulk: a whole line followed by its line break, or a block of an
    // unwrapped text, checked once at its end. A block that fails is redone
    // group by group.
    if (wrap.width > 0) {
      const unsigned char* next;
      if (AtWrappedLine(p, end, wrap, &next) && DecodeBlock(p, wrap.width / 4, o)) {
        p = next;
        o += wrap.width / 4 * 3;
        continue;
      }
    } else if (static_cast<std::size_t>(end - p) >= kBlock && DecodeBlock(p, kBlock / 4, o)) {
      p += kBlock;
      o += kBlock / 4 * 3;
      continue;
    }
    if (end - p >= 4) {
      const std::uint32_t a = FastGroup(p);
      if (!(a & kFastReject)) {
        Store3(o, a);
        o += 3;
        p += 4;
        continue;
      }
    }
    if (p == end) break;
    // Line breaks are removed before grouping, so skipping them between
    // groups keeps the grouping intact.
    if (IsLineBreak(*p)) {
      ++p;
      continue;
    }

    // One group under the exact rules: "=" or a line break inside the group,
    // an invalid character, or a short last group.
    int count = 4;
    for (int j = 0; j < 4; ++j) {
      while (p < end && IsLineBreak(*p)) ++p;
      if (p == end) {
        s[j] = 0;
        continue;
      }
      const std::uint8_t v = kValue[*p++];
      if (v == kPad) {
        count = j;
        // The rest of the group is skipped unread.
        for (int k = j + 1; k < 4; ++k) {
          while (p < end && IsLineBreak(*p)) ++p;
          if (p < end) ++p;
        }
        break;
      }
      if (v == kNotInAlphabet) {
        return base::Status::Corruption("a character outside the Base64 alphabet");
      }
      s[j] = v;
    }
    const std::uint8_t b[3] = {
        static_cast<std::uint8_t>((s[0] << 2) | (s[1] >> 4)),
        static_cast<std::uint8_t>(((s[1] & 0x0F) << 4) | (s[2] >> 2)),
        static_cast<std::uint8_t>(((s[2] & 0x03) << 6) | s[3]),
    };
    for (int k = 0; k < count - 1; ++k) *o++ = b[k];
  }
  return static_cast<std::size_t>(o - out);
}

void EncodeBase64Append(const std::uint8_t* p, std::size_t n, const char* table,
                        std::size_t line_length, std::string& out) {
  const std::size_t chars = (n + 2) / 3 * 4;
  const std::size_t breaks = (line_length > 0 && chars > 0) ? (chars - 1) / line_length : 0;
  const std::size_t start = out.size();
  out.resize(start + chars + 2 * breaks);
  char* o = out.data() + start;
  std::size_t column = 0;
  auto put = [&](char c) {
    if (line_length > 0 && column == line_length) {
      *o++ = '\r';
      *o++ = '\n';
      column = 0;
    }
    *o++ = c;
    ++column;
  };
  std::size_t i = 0;
  if (line_length == 0) {
    for (; i + 3 <= n; i += 3) {
      const std::uint32_t w = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
      o[0] = table[w >> 18];
      o[1] = table[(w >> 12) & 63];
      o[2] = table[(w >> 6) & 63];
      o[3] = table[w & 63];
      o += 4;
    }
  } else {
    for (; i + 3 <= n; i += 3) {
      const std::uint32_t w = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
      put(table[w >> 18]);
      put(table[(w >> 12) & 63]);
      put(table[(w >> 6) & 63]);
      put(table[w & 63]);
    }
  }
  const std::size_t k = n - i;
  if (k > 0) {
    const std::uint32_t t0 = p[i];
    const std::uint32_t t1 = k > 1 ? p[i + 1] : 0;
    put(table[t0 >> 2]);
    put(table[((t0 & 3) << 4) | (t1 >> 4)]);
    put(k > 1 ? table[(t1 & 15) << 2] : '=');
    put('=');
  }
}

}  // namespace tarvo::codec
