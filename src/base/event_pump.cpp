/*
 * Picks the installed event pump on each call, or a shared one that does nothing, so callers need
 * no null check.
 */
#include "base/event_pump.h"

#include "base/environment.h"

namespace tarvo::base {
namespace {

class NoEventPump final : public EventPump {
 public:
  void ProcessPendingEvents() override {}
};

NoEventPump& NoPump() {
  static NoEventPump pump;
  return pump;
}

}  // namespace

EventPump& CurrentEventPump() {
  EventPump* installed = CurrentEnvironment().event_pump;
  return installed != nullptr ? *installed : NoPump();
}

}  // namespace tarvo::base
