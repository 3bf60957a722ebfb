/*
 * Supplies local time, from the system unless the environment names another clock; that choice is
 * made afresh on each CurrentClock call.
 */
#include "base/clock.h"

#include "base/environment.h"

#include <ctime>

namespace tarvo::base {
namespace {

class LocalSystemClock final : public Clock {
 public:
  LocalTime Now() const override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }
};

}  // namespace

const Clock& SystemClock() {
  static const LocalSystemClock clock;
  return clock;
}

const Clock& CurrentClock() {
  const Clock* installed = CurrentEnvironment().clock;
  return installed != nullptr ? *installed : SystemClock();
}

}  // namespace tarvo::base
