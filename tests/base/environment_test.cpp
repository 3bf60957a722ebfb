// The environment seam: a scope replaces only the members it sets, scopes
// nest, and the end of a scope restores everything in effect before it,
// including what was installed inside it.
#include "base/environment.h"

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/message_box.h"

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(int year) : year_(year) {}
  LocalTime Now() const override { return {year_, 1, 2, 3, 4, 5}; }

 private:
  int year_;
};

struct CountingPump final : EventPump {
  int calls = 0;
  void ProcessPendingEvents() override { ++calls; }
};

TEST(EnvironmentTest, AScopeReplacesOnlyWhatItSetsAndRestoresEverything) {
  // The address is kept so that the end of the test can check that the very same clock object is
  // back, not just one with a similar time.
  const Clock* system = &SystemClock();
  FixedClock outer_clock(2001), inner_clock(2002);
  CountingPump pump;
  RecordingMessageBoxes boxes;
  {
    ScopedEnvironment outer({.clock = &outer_clock, .event_pump = &pump});
    EXPECT_EQ(CurrentClock().Now().year, 2001);
    {
      ScopedEnvironment inner({.clock = &inner_clock, .message_boxes = &boxes});
      EXPECT_EQ(CurrentClock().Now().year, 2002);
      CurrentEventPump().ProcessPendingEvents();
      EXPECT_EQ(pump.calls, 1) << "the inner scope keeps the outer pump it did not set";
      CurrentMessageBoxes().Show("seen", Icon::kNone);
    }
    EXPECT_EQ(CurrentClock().Now().year, 2001);
    // The environment holds null for a member nobody has set.
    EXPECT_EQ(CurrentEnvironment().message_boxes, nullptr);
    EXPECT_EQ(boxes.shown().size(), 1u);
  }
  EXPECT_EQ(&CurrentClock(), system);
  // With no pump set the call must still be harmless; the count staying at 1 shows that it no
  // longer reaches the old pump.
  CurrentEventPump().ProcessPendingEvents();
  EXPECT_EQ(pump.calls, 1) << "no pump once the scope ended";
}

TEST(EnvironmentTest, WhatIsInstalledInsideAScopeEndsWithIt) {
  CountingPump installed;
  {
    // A scope that sets nothing still marks the state to return to.
    ScopedEnvironment scope({});
    InstallInEnvironment({.event_pump = &installed});
    EXPECT_EQ(CurrentEnvironment().event_pump, &installed);
  }
  EXPECT_EQ(CurrentEnvironment().event_pump, nullptr);
}

}  // namespace
}  // namespace tarvo::base
