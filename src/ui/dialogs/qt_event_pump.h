// The pending-event pump on Qt: lets Qt process the events waiting now, so a
// dialog running a series of statements stays responsive. Does nothing while
// no Qt application exists in the process.
//
// Threading: Qt's GUI thread only.
#pragma once

#include "base/event_pump.h"

namespace tarvo::ui::dialogs {

class QtEventPump : public base::EventPump {
 public:
  void ProcessPendingEvents() override;
};

// Installs a process-wide QtEventPump as the store's pump (idempotent).
void InstallQtEventPump();

}  // namespace tarvo::ui::dialogs
