// The clock seam: local date and time as the log and the store see them.
// Tests install their own clock (base/environment.h) to cross midnight or pin
// a timestamp.
#pragma once

namespace tarvo::base {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

// The system's local clock.
const Clock& SystemClock();

// The clock of the environment (SystemClock() unless one is installed).
const Clock& CurrentClock();

}  // namespace tarvo::base
