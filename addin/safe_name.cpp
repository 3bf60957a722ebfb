/*
 * Tests text against a fixed ASCII set before it becomes part of a file name, and writes control
 * bytes out as hex.
 */
#include "safe_name.h"

namespace tarvo::addin {

bool IsSafeFileNamePart(std::string_view text) {
  if (text.empty() || text == "." || text.find("..") != std::string_view::npos) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so UTF-8 bytes from 0x80 up count as printable and are copied; a line feed (0x0a)
    // comes out as \x0a.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
      out.push_back(c);
    } else {
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace tarvo::addin
