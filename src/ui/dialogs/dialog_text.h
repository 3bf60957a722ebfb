// Small text helpers shared by the dialogs.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::ui::dialogs {

// The text without its leading and trailing spaces (spaces only: tabs and
// other white space stay).
std::string TrimSpaces(std::string_view text);

}  // namespace tarvo::ui::dialogs
