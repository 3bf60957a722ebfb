// Text conversions between UTF-8 (the form of all text inside the component)
// and the byte forms that data formats use: one byte per character (Latin-1)
// and UTF-16LE.
//
// Conversions never fail. Malformed input is mapped, never rejected:
//  - UTF-8 -> Latin-1: a code point above U+00FF, or a malformed UTF-8 byte,
//    becomes '?', as a single-byte code-page conversion does.
//  - UTF-8 -> UTF-16LE: a malformed UTF-8 byte becomes U+FFFD.
//  - UTF-16LE -> UTF-8: a lone surrogate (a high one not followed by a low one,
//    or a low one without a high one before it) becomes U+FFFD; an odd last
//    byte is not part of the text. Well-formed UTF-16 round-trips exactly.
// The functions keep no state; Utf16LeDecoder is for input that arrives in
// pieces (a chunk may end in the middle of a code unit or a surrogate pair).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::codec {

// Each byte is one character U+0000..U+00FF.
std::string Latin1ToUtf8(std::string_view bytes);

// One byte per code point; code points above U+00FF and malformed bytes -> '?'.
std::string Utf8ToLatin1(std::string_view utf8);

// n bytes of UTF-16LE (low byte first) to UTF-8; an odd last byte is dropped.
std::string Utf16LeToUtf8(const std::uint8_t* p, std::size_t n);

// UTF-8 to UTF-16LE bytes, low byte first, no byte-order mark.
std::string Utf8ToUtf16Le(std::string_view utf8);
// The same, appended to out, for text converted piece by piece (each piece
// must end on a whole character).
void AppendUtf16Le(std::string_view utf8, std::string& out);

// Incremental UTF-16LE -> UTF-8. Feeding the bytes in any split gives the same
// text as Utf16LeToUtf8 on all of them at once.
class Utf16LeDecoder {
 public:
  // Appends the UTF-8 form of the complete code points in [p, p + n) to out;
  // a trailing half code unit or high surrogate is held for the next call.
  void Feed(const std::uint8_t* p, std::size_t n, std::string& out);
  // Ends the input: a held high surrogate becomes U+FFFD, a held odd byte is
  // dropped. The decoder is then ready for new input.
  void Finish(std::string& out);

 private:
  // Write the UTF-8 form of the input at o and return the byte after it.
  char* PutUnit(std::uint16_t unit, char* o);
  char* Convert(const std::uint8_t* p, std::size_t units, char* o);

  std::uint16_t high_ = 0;  // pending high surrogate, 0 when none
  std::uint8_t odd_byte_ = 0;
  bool has_odd_byte_ = false;
};

}  // namespace tarvo::codec
