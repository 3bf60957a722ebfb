// Message boxes for a process without a display: the text goes to the
// diagnostic log and the box counts as closed with OK straight away.
#include "base/headless_message_boxes.h"

#include "base/log.h"

namespace tarvo::base {

void HeadlessMessageBoxes::Show(const std::string& text, Icon /*icon*/) { fWrite_Log(text); }

}  // namespace tarvo::base
