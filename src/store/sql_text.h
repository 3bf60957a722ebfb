// Helpers for SQL built as text: every text value placed inside single quotes
// has its single quotes doubled; numbers are checked to be whole numbers first.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::store {

// The text with every single quote doubled, ready to sit between quotes.
std::string DoubleQuotes(std::string_view text);

// True when text is an optional sign followed by one or more decimal digits
// (no spaces, no fraction), so it can enter a statement as a number.
bool IsWholeNumber(std::string_view text);

}  // namespace tarvo::store
