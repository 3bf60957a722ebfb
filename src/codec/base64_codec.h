// The Base64 engine behind CBase64 and the row-set payloads (RFC 4648
// alphabet "A-Za-z0-9+/", "=" as the pad character).
//
// Decoding rules, applied to the text with every CR and LF removed:
//  - the text is read in groups of four characters; positions past the end
//    of the text count as "A" (value 0);
//  - "=" ends its group at once: a group with k characters before the "="
//    gives k - 1 bytes (none when "=" is the first or second character) and
//    the rest of the group is not looked at; decoding goes on with the next
//    group, so concatenated Base64 texts decode to concatenated bytes;
//  - any other character outside the alphabet (space, tab, ...) fails the
//    whole decoding.
// Groups of four alphabet characters (the common case) are decoded through
// per-position tables, two groups per step; everything else takes the exact
// rules one group at a time. Thread-safe (the tables are constant).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tarvo::codec {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Size of the output area DecodeBase64Into needs for a text of n characters
// (three bytes per group, plus one byte of slack for word-sized stores).
constexpr std::size_t Base64DecodeCapacity(std::size_t n) { return (n + 3) / 4 * 3 + 1; }

// Decodes text into out, which must hold Base64DecodeCapacity(text.size())
// bytes. Returns the number of bytes decoded, or a corruption failure when the
// text holds a character outside the alphabet other than CR and LF (out is
// then garbage).
base::Result<std::size_t> DecodeBase64Into(std::string_view text, std::uint8_t* out);

// Appends the padded Base64 form of [p, p + n) to out, using table[0..63] as
// the 64 alphabet characters. With line_length > 0, CR LF follows every
// line_length characters (not after the last line).
void EncodeBase64Append(const std::uint8_t* p, std::size_t n, const char* table,
                        std::size_t line_length, std::string& out);

}  // namespace tarvo::codec
