// The process-wide message-box layer and the recording implementation.
#include "base/message_box.h"

#include "base/environment.h"
#include "base/headless_message_boxes.h"

namespace tarvo::base {
namespace {

MessageBoxes& DefaultMessageBoxes() {
  // Built on first use, so a process that always has a layer installed never creates it.
  static HeadlessMessageBoxes headless;
  return headless;
}

}  // namespace

MessageBoxes& CurrentMessageBoxes() {
  // Looked up on every call, so a layer installed later serves the next box.
  MessageBoxes* installed = CurrentEnvironment().message_boxes;
  return installed != nullptr ? *installed : DefaultMessageBoxes();
}

void RecordingMessageBoxes::Show(const std::string& text, Icon icon) {
  shown_.push_back(Shown{text, icon});
}

}  // namespace tarvo::base
