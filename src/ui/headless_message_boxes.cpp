// Message boxes for a process without a display: the text goes to the
// diagnostic log and the box counts as closed with OK straight away.
#include "store/log.h"
#include "ui/message_box.h"

namespace tarvo::ui {

void HeadlessMessageBoxes::Show(const std::string& text, Icon /*icon*/) { store::fWrite_Log(text); }

}  // namespace tarvo::ui
