// The pending-event pump on Qt.
#include "ui/dialogs/qt_event_pump.h"

#include "base/environment.h"

#include <QCoreApplication>

namespace tarvo::ui::dialogs {

// Runs Qt's waiting events inside the caller's statement, so handlers may re-enter code that is
// still running.
void QtEventPump::ProcessPendingEvents() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

void InstallQtEventPump() {
  // Static, so the address handed over outlives this call.
  static QtEventPump pump;
  base::InstallInEnvironment({.event_pump = &pump});
}

}  // namespace tarvo::ui::dialogs
