/*
 * Routes the component's message boxes to standard error by installing a replacement in its
 * environment, with "error: " put before critical ones.
 */
#include "stderr_message_boxes.h"

#include "base/environment.h"
#include "base/message_box.h"

#include <iostream>

namespace tarvo::admin {
namespace {

class StderrMessageBoxes final : public base::MessageBoxes {
 public:
  void Show(const std::string& text, base::Icon icon) override {
    std::cerr << "tarvo_admin: " << (icon == base::Icon::kCritical ? "error: " : "") << text
              << std::endl;
  }
};

}  // namespace

void InstallStderrMessageBoxes() {
  // Static, because the environment is handed only its address and uses it after this function
  // returns.
  static StderrMessageBoxes boxes;
  base::Environment changes;
  changes.message_boxes = &boxes;
  base::InstallInEnvironment(changes);
}

}  // namespace tarvo::admin
