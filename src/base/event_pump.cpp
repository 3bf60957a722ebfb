#include "base/event_pump.h"

#include "base/environment.h"

namespace tarvo::store {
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
  EventPump* installed = base::CurrentEnvironment().event_pump;
  return installed != nullptr ? *installed : NoPump();
}

}  // namespace tarvo::store
