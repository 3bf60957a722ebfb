// Real message boxes on Qt.
#include "ui/dialogs/qt_message_boxes.h"

#include "base/environment.h"
#include "base/headless_message_boxes.h"
#include "ui/dialogs/qt_runtime.h"

#include <QMessageBox>
#include <QString>

#include <typeinfo>

namespace tarvo::ui::dialogs {
namespace {

QMessageBox::Icon ToQtIcon(base::Icon icon) {
  switch (icon) {
    case base::Icon::kCritical:
      return QMessageBox::Critical;
    case base::Icon::kInformation:
      return QMessageBox::Information;
    case base::Icon::kExclamation:
      return QMessageBox::Warning;
    case base::Icon::kNone:
      return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtMessageBoxes::Show(const std::string& text, base::Icon icon) {
  if (!EnsureApplication()) {
    base::HeadlessMessageBoxes().Show(text, icon);
    return;
  }
  QMessageBox box(ToQtIcon(icon), QString(), QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

void InstallQtMessageBoxes() {
  static QtMessageBoxes boxes;
  // Only the process default (the headless layer) is replaced: a layer that
  // someone installed, such as a test's recorder, stays in use.
  if (base::CurrentEnvironment().message_boxes == nullptr) {
    base::InstallInEnvironment({.message_boxes = &boxes});
  }
}

}  // namespace tarvo::ui::dialogs
