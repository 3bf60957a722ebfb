// Small text helpers shared by the dialogs.
#include "ui/dialogs/dialog_text.h"

namespace tarvo::ui::dialogs {

std::string TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace tarvo::ui::dialogs
