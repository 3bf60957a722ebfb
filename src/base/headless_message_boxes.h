// Message boxes for a process without a display, the default layer.
#pragma once

#include "base/message_box.h"

#include <string>

namespace tarvo::base {

// Writes the text of the box to the diagnostic log and returns at once, as if
// OK had been pressed.
class HeadlessMessageBoxes : public MessageBoxes {
 public:
  void Show(const std::string& text, Icon icon) override;
};

}  // namespace tarvo::base
