#include "codec/text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::codec {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

void PutUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                 static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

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
  out.reserve(utf8.size() * 2);
  auto put_unit = [&out](char32_t u) {
    char b[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    out.append(b, 2);
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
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
  return out;
}

void Utf16LeDecoder::PutUnit(std::uint16_t unit, std::string& out) {
  if (high_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      PutUtf8(0x10000 + ((static_cast<char32_t>(high_ - 0xD800) << 10) | (unit - 0xDC00)), out);
      high_ = 0;
      return;
    }
    PutUtf8(kReplacement, out);
    high_ = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    PutUtf8(kReplacement, out);
  } else {
    PutUtf8(unit, out);
  }
}

void Utf16LeDecoder::Feed(const std::uint8_t* p, std::size_t n, std::string& out) {
  if (n == 0) return;
  if (has_odd_byte_) {
    PutUnit(static_cast<std::uint16_t>(odd_byte_ | (p[0] << 8)), out);
    has_odd_byte_ = false;
    ++p;
    --n;
  }
  // At most 3 UTF-8 bytes per code unit; reserving here keeps appends cheap.
  out.reserve(out.size() + (n / 2) * 3 + 4);
  const std::uint8_t* end = p + (n & ~std::size_t{1});
  while (p < end) {
    if (high_ == 0) {
      // Runs of ASCII (the bulk of row-set XML) are narrowed eight units at a time.
#if defined(__SSE2__)
      if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(
                                                                   static_cast<short>(0xFF80))),
                                              _mm_setzero_si128())) == 0xFFFF) {
          alignas(16) char narrow[16];
          _mm_store_si128(reinterpret_cast<__m128i*>(narrow), _mm_packus_epi16(v, v));
          out.append(narrow, 8);
          p += 16;
          continue;
        }
      }
#endif
      if (p[1] == 0 && p[0] < 0x80) {
        out.push_back(static_cast<char>(p[0]));
        p += 2;
        continue;
      }
    }
    PutUnit(static_cast<std::uint16_t>(p[0] | (p[1] << 8)), out);
    p += 2;
  }
  if (n & 1) {
    odd_byte_ = *end;
    has_odd_byte_ = true;
  }
}

void Utf16LeDecoder::Finish(std::string& out) {
  if (high_ != 0) PutUtf8(kReplacement, out);
  high_ = 0;
  has_odd_byte_ = false;
}

std::string Utf16LeToUtf8(const std::uint8_t* p, std::size_t n) {
  std::string out;
  Utf16LeDecoder decoder;
  decoder.Feed(p, n, out);
  decoder.Finish(out);
  return out;
}

}  // namespace tarvo::codec
