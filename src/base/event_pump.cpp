#include "base/event_pump.h"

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

EventPump* g_pump = nullptr;

}  // namespace

EventPump& CurrentEventPump() { return g_pump ? *g_pump : NoPump(); }

void SetEventPump(EventPump* pump) { g_pump = pump; }

}  // namespace tarvo::store
