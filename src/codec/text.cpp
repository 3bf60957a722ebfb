#include "codec/text.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::codec {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Reads one code point at s[i], advancing i. A malformed sequence (bad lead,
// missing or bad continuation, overlong form, surrogate, above U+10FFFF)
// consumes one byte and gives kInvalid.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kInvalid;
  }
  if (i + len > s.size()) {
    ++i;
    return kInvalid;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalid;
  }
  i += len;
  return cp;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      char two[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
      out.append(two, 2);
    }
  }
  return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  AppendUtf16Le(utf8, out);
  return out;
}

void AppendUtf16Le(std::string_view utf8, std::string& out) {
  // A UTF-8 sequence of n bytes never needs more than 2n bytes of UTF-16.
  const std::size_t start = out.size();
  out.resize(start + utf8.size() * 2);
  char* o = out.data() + start;
  auto put_unit = [&o](char32_t u) {
    *o++ = static_cast<char>(u & 0xFF);
    *o++ = static_cast<char>(u >> 8);
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Runs of ASCII, the bulk of row-set text, take no decoding.
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= utf8.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + i));
      if (_mm_movemask_epi8(v) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(v, zero));
      i += 16;
      o += 32;
    }
#endif
    while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) {
      *o++ = utf8[i++];
      *o++ = 0;
    }
    if (i == utf8.size()) break;
    char32_t cp = NextCodePoint(utf8, i);
    if (cp == kInvalid) cp = kReplacement;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(0xD800 | (cp >> 10));
      put_unit(0xDC00 | (cp & 0x3FF));
    } else {
      put_unit(cp);
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

namespace {

// Writes cp as UTF-8 at o; returns the byte after it.
inline char* WriteUtf8(char32_t cp, char* o) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

}  // namespace

char* Utf16LeDecoder::PutUnit(std::uint16_t unit, char* o) {
  if (high_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      o = WriteUtf8(0x10000 + ((static_cast<char32_t>(high_ - 0xD800) << 10) | (unit - 0xDC00)), o);
      high_ = 0;
      return o;
    }
    o = WriteUtf8(kReplacement, o);
    high_ = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
    return o;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return WriteUtf8(kReplacement, o);
  return WriteUtf8(unit, o);
}

char* Utf16LeDecoder::Convert(const std::uint8_t* p, std::size_t units, char* o) {
  const std::uint8_t* const end = p + 2 * units;
  while (p < end) {
    if (high_ == 0) {
      // Runs of ASCII (the bulk of row-set XML) are narrowed sixteen units at
      // a time.
#if defined(__SSE2__)
      const __m128i kNonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
      while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i hi = _mm_and_si128(_mm_or_si128(a, b), kNonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(hi, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
        o += 16;
        p += 32;
      }
      if (p == end) break;
#endif
      if (p[1] == 0 && p[0] < 0x80) {
        *o++ = static_cast<char>(p[0]);
        p += 2;
        continue;
      }
    }
    o = PutUnit(static_cast<std::uint16_t>(p[0] | (p[1] << 8)), o);
    p += 2;
  }
  return o;
}

void Utf16LeDecoder::Feed(const std::uint8_t* p, std::size_t n, std::string& out) {
  if (n == 0) return;
  if (has_odd_byte_) {
    const std::uint8_t unit[2] = {odd_byte_, p[0]};
    has_odd_byte_ = false;
    Feed(unit, 2, out);
    ++p;
    --n;
  }
  // At most 3 UTF-8 bytes per code unit (4 for a pair, 3 more for a held
  // high surrogate turned into U+FFFD). The room is made a piece at a time,
  // so the zero-filling of resize stays small and in the cache.
  constexpr std::size_t kPieceUnits = 16 * 1024;
  std::size_t units = n / 2;
  while (units > 0) {
    const std::size_t piece = std::min(units, kPieceUnits);
    const std::size_t old = out.size();
    out.resize(old + 3 * piece + 3);
    char* const o = out.data() + old;
    char* const e = Convert(p, piece, o);
    out.resize(old + static_cast<std::size_t>(e - o));
    p += 2 * piece;
    units -= piece;
  }
  if (n & 1) {
    odd_byte_ = *p;
    has_odd_byte_ = true;
  }
}

void Utf16LeDecoder::Finish(std::string& out) {
  if (high_ != 0) {
    char buf[4];
    out.append(buf, WriteUtf8(kReplacement, buf) - buf);
  }
  high_ = 0;
  has_odd_byte_ = false;
}

std::string Utf16LeToUtf8(const std::uint8_t* p, std::size_t n) {
  std::string out;
  // The size of ASCII text (the common case), plus the room Feed makes for
  // its last piece.
  out.reserve(n / 2 + 64 * 1024);
  Utf16LeDecoder decoder;
  decoder.Feed(p, n, out);
  decoder.Finish(out);
  return out;
}

}  // namespace tarvo::codec
