// Faults a test injects at the system boundary of its program: one failing
// allocation of operator new, and a failing lookup of the file that holds an
// address (dladdr). A program that links system_faults.cpp gets its own
// global operator new and delete and its own dladdr; disarmed, they do what
// the system's do. Link it into one test program of its own only.
//
// Threading: the switches are process-wide; arm them on the test's thread
// around the call under test.
#pragma once

#include <cstddef>

namespace tarvo::engine::testing {

// Restarts the count of allocations; the n-th allocation by operator new from
// now on (1: the next one) throws std::bad_alloc, the others succeed. 0 fails
// none.
void FailAllocation(std::size_t n);

// Allocations by operator new since the last FailAllocation call.
std::size_t AllocationsSinceArmed();

enum class DladdrFault {
  kNone,       // the system's answer
  kFails,      // the address lies in no loaded file (dladdr gives 0)
  kEmptyName,  // the file is found but has no name
};

void SetDladdrFault(DladdrFault fault);

}  // namespace tarvo::engine::testing
