// Message boxes shown with a real QMessageBox: no title of their own, only an
// OK button, the icon asked for. Show returns once the operator has closed
// the box. Without a display, or when no QApplication can be had, the text goes
// to the diagnostic log instead, as the headless layer does, so a process
// without a display never blocks on a box nobody can see.
//
// Threading: Qt's GUI thread only.
#pragma once

#include "base/message_box.h"

namespace tarvo::ui::dialogs {

class QtMessageBoxes : public base::MessageBoxes {
 public:
  void Show(const std::string& text, base::Icon icon) override;
};

// Installs a QtMessageBoxes as the current layer unless another layer has been
// installed already (a test's recorder stays in use). Safe to call repeatedly.
void InstallQtMessageBoxes();

}  // namespace tarvo::ui::dialogs
