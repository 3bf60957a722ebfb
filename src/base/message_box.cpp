// The process-wide message-box layer and the recording implementation.
#include "base/message_box.h"

#include "base/headless_message_boxes.h"

namespace tarvo::ui {
namespace {

MessageBoxes* g_installed = nullptr;

MessageBoxes& DefaultMessageBoxes() {
  static HeadlessMessageBoxes headless;
  return headless;
}

}  // namespace

MessageBoxes& CurrentMessageBoxes() {
  return g_installed != nullptr ? *g_installed : DefaultMessageBoxes();
}

void SetMessageBoxes(MessageBoxes* boxes) { g_installed = boxes; }

void RecordingMessageBoxes::Show(const std::string& text, Icon icon) {
  shown_.push_back(Shown{text, icon});
}

ScopedMessageBoxes::ScopedMessageBoxes(MessageBoxes* boxes) : previous_(g_installed) {
  g_installed = boxes;
}

ScopedMessageBoxes::~ScopedMessageBoxes() { g_installed = previous_; }

}  // namespace tarvo::ui
