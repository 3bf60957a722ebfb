// The pending-event pump: fExecute_SQL lets the user interface process its
// pending events after each statement, so a dialog running a series of
// statements stays responsive. Without a user interface the pump does nothing;
// the dialogs install one that runs Qt's event processing (base/environment.h).
#pragma once

namespace tarvo::base {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Processes the events waiting now and returns; must not block.
  virtual void ProcessPendingEvents() = 0;
};

// The pump of the environment (a no-op pump unless one is installed).
EventPump& CurrentEventPump();

}  // namespace tarvo::base
