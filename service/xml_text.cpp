/*
 * Turns arbitrary bytes into character data or element names for XML. AppendXmlEscaped copies
 * plain ASCII in runs found through a lookup table, writes entities for the special characters,
 * and decodes what is left with Utf8Length to decide between copying and replacing.
 * ColumnElementName works byte by byte and does no decoding.
 */
#include "service/xml_text.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace tarvo::service {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], 0 when invalid.
size_t Utf8Length(std::string_view text, size_t i, uint32_t* cp) {
  // The lead byte gives the length and the first bits; each following byte adds six. For C3 A9 the
  // length is 2, v starts as 3, and (3 << 6) | 0x29 gives 0xE9.
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len = b0 < 0x80           ? 1
               : (b0 >> 5) == 0x6  ? 2
               : (b0 >> 4) == 0xE  ? 3
               : (b0 >> 3) == 0x1E ? 4
                                   : 0;
  if (len == 0 || i + len > text.size()) return 0;
  uint32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  // Smallest code point for each length, indexed by len. It refuses overlong forms: C0 80 decodes
  // to 0, below the 0x80 that two bytes must reach. Surrogates are refused as well.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// Printable ASCII that needs no entity, by byte.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> plain{};
  // Tab, line feed and bytes from 0x80 up stay false and take the decoding path.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '&' && c != '<' && c != '>';
  return plain;
}();

bool IsPlainAscii(unsigned char c) { return kPlainAscii[c]; }

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Runs of plain ASCII, the bulk of row values, go over in one piece.
    size_t run = i;
    while (run < text.size() && IsPlainAscii(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      // The run may have reached the end of the text, where text[i] below would be out of range.
      if (i == text.size()) break;
    }
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '\r':
        out += "&#13;";
        ++i;
        continue;
      default:
        break;
    }
    uint32_t cp = 0;
    size_t len = Utf8Length(text, i, &cp);
    if (len == 0) {
      // Skipping a single byte lets decoding pick up again at the next valid character. A sequence
      // cut off after E2 82 thus gives two replacements.
      out += kReplacement;
      ++i;
      continue;
    }
    // A well-formed but forbidden character is replaced once as a whole, since i then moves on by
    // len.
    const bool allowed = cp == 0x9 || cp == 0xA || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    if (allowed)
      out.append(text.substr(i, len));
    else
      out += kReplacement;
    i += len;
  }
}

std::string ColumnElementName(std::string_view column) {
  std::string name;
  name.reserve(column.size() + 1);
  for (char ch : column) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are kept, so multi-byte letters are not broken into underscores. "unit
    // price" becomes UNIT_PRICE, and "2nd" becomes _2ND through the check below.
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80)
      name += static_cast<char>(std::toupper(c));
    else
      name += '_';
  }
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-' ||
      name[0] == '.')
    name.insert(name.begin(), '_');
  return name;
}

}  // namespace tarvo::service
