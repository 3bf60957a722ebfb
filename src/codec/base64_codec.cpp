#include "codec/base64_codec.h"

#include <array>
#include <bit>
#include <cstring>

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

}  // namespace

std::optional<std::size_t> DecodeBase64Into(std::string_view text, std::uint8_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::uint8_t* o = out;
  // Sextets persist from group to group, as the rules say; slots a padded
  // group leaves unfilled never reach the output.
  std::uint8_t s[4] = {0, 0, 0, 0};

  while (p < end) {
    while (end - p >= 8) {
      const std::uint32_t a = FastGroup(p);
      const std::uint32_t b = FastGroup(p + 4);
      if ((a | b) & kFastReject) break;
      Store3(o, a);
      Store3(o + 3, b);
      o += 6;
      p += 8;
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
      if (v == kNotInAlphabet) return std::nullopt;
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
