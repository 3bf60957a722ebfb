// The pending-event pump: fExecute_SQL lets the user interface process its
// pending events after each statement, so a dialog running a series of
// statements stays responsive. Without a user interface the pump does nothing;
// the dialogs install one that runs Qt's event processing.
#pragma once

namespace tarvo::store {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Processes the events waiting now and returns; must not block.
  virtual void ProcessPendingEvents() = 0;
};

// The pump in use (a no-op pump unless one is installed).
EventPump& CurrentEventPump();

// Installs a pump; nullptr restores the no-op pump. The caller keeps ownership
// and keeps the pump alive while it is installed.
void SetEventPump(EventPump* pump);

}  // namespace tarvo::store
