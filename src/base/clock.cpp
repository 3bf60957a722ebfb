#include "base/clock.h"

#include <ctime>

namespace tarvo::store {
namespace {

class LocalSystemClock final : public Clock {
 public:
  LocalTime Now() const override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }
};

const Clock* g_clock = nullptr;

}  // namespace

const Clock& SystemClock() {
  static const LocalSystemClock clock;
  return clock;
}

const Clock& CurrentClock() { return g_clock ? *g_clock : SystemClock(); }

void SetClock(const Clock* clock) { g_clock = clock; }

}  // namespace tarvo::store
