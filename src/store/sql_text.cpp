/*
 * Prepares values for SQL built as text, doubling the quotes in strings and checking that numbers
 * are whole.
 */
#include "store/sql_text.h"

namespace tarvo::store {

std::string DoubleQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

bool IsWholeNumber(std::string_view text) {
  // A sign alone leaves nothing and is refused by the next test.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace tarvo::store
