#include "query_binding.h"

#include "store/sql_text.h"

namespace tarvo::addin {
namespace {

// Bytes of a name as the service reads them: ASCII letters, digits, '_', '$',
// '#' and every byte of a non-ASCII (UTF-8) character.
bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

// Index just past the quoted text that starts at i (quote char q, doubled
// quotes inside); the end of the text when it is not closed.
std::size_t SkipQuoted(std::string_view s, std::size_t i, char q) {
  for (++i; i < s.size(); ++i) {
    if (s[i] != q) continue;
    if (i + 1 < s.size() && s[i + 1] == q) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

}  // namespace

std::string BindQuery(std::string_view q, const BindValues& values) {
  std::string out;
  out.reserve(q.size() + 64);
  std::size_t i = 0;
  while (i < q.size()) {
    const char c = q[i];
    std::size_t next = i + 1;
    if (c == '\'' || c == '"' || c == '`') {
      next = SkipQuoted(q, i, c);
    } else if (c == '[') {
      // A bracketed name runs to the first ']'.
      next = q.find(']', i + 1);
      next = next == std::string_view::npos ? q.size() : next + 1;
    } else if (c == '-' && i + 1 < q.size() && q[i + 1] == '-') {
      next = q.find('\n', i);
      next = next == std::string_view::npos ? q.size() : next;
    } else if (c == '/' && i + 1 < q.size() && q[i + 1] == '*') {
      next = q.find("*/", i + 2);
      next = next == std::string_view::npos ? q.size() : next + 2;
    } else if (c == ':' && (i == 0 || (!IsWordChar(q[i - 1]) && q[i - 1] != ':'))) {
      std::size_t end = i + 1;
      while (end < q.size() && IsWordChar(q[end])) ++end;
      const auto it = values.find(q.substr(i + 1, end - i - 1));
      if (it != values.end() && (end >= q.size() || q[end] != ':')) {
        out.append("'").append(store::DoubleQuotes(it->second)).append("'");
        i = end;
        continue;
      }
      next = end;
    } else if (IsWordChar(c)) {
      // A whole word, so that "a:PK_NO" is never taken as a placeholder.
      while (next < q.size() && IsWordChar(q[next])) ++next;
    }
    out.append(q.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace tarvo::addin
