// Checks of Status and Result values in tests. Ok gives the value of a step
// that must succeed; a failure ends the test with the failure's message
// (gtest reports the exception). FailureOf gives the description of a step
// that must fail, and "(no failure)" when it did not, so a matcher on the
// description fails then too.
#pragma once

#include "base/status.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tarvo::testing {

template <typename T>
T Ok(base::Result<T> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + result.status().message());
  return std::move(*result);
}

inline void Ok(const base::Status& status) {
  if (!status) throw std::runtime_error("unexpected failure: " + status.message());
}

inline std::string FailureOf(const base::Status& status) {
  return status ? "(no failure)" : status.message();
}

template <typename T>
std::string FailureOf(const base::Result<T>& result) {
  return FailureOf(result.status());
}

}  // namespace tarvo::testing
