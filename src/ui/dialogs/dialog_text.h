// Small text helpers shared by the dialogs.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarvo::ui::dialogs {

// The text without its leading and trailing spaces (spaces only: tabs and
// other white space stay).
std::string TrimSpaces(std::string_view text);

// The 13 languages the dialogs offer, in their order: the settings dialog's
// language box, and every Charset cell of the endpoint list until its Refresh
// button asks the current service.
inline constexpr std::array<const char*, 13> kLanguages = {
    "ENGLISH", "SIMPLIFIED CHINESE", "TRADITIONAL CHINESE", "JAPANESE", "KOREAN",
    "AMERICAN", "GERMAN",  "DANISH", "FRENCH", "ITALIAN", "NORWEGIAN", "SWEDISH", "THAI"};

}  // namespace tarvo::ui::dialogs
