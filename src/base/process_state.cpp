/*
 * Holds one lazily built state that is reset in place, so references to it stay valid.
 */
#include "base/process_state.h"

namespace tarvo::base {

ProcessState& State() {
  static ProcessState state;
  return state;
}

void ResetState() { State() = ProcessState{}; }

std::string InstallPath(const std::string& relative) { return State().install_folder + relative; }

}  // namespace tarvo::base
