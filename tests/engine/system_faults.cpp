/*
 * Replaces the program's global operator new, operator delete and dladdr so that a test can make
 * an allocation or an address lookup fail. The forms of new defined here end in Allocate, which
 * counts each request and throws when the count reaches the armed number. dladdr answers from its
 * own switch, or passes the question on when no fault is set.
 */
#include "system_faults.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace tarvo::engine::testing {
namespace {

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_fail_at{0};
std::atomic<DladdrFault> g_dladdr_fault{DladdrFault::kNone};

void* Allocate(std::size_t size) {
  // fetch_add gives the old count, so n starts at 1 and an armed 0 matches nothing. After
  // FailAllocation(2) the first request succeeds, the second throws and the third succeeds.
  const std::size_t n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == g_fail_at.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void FailAllocation(std::size_t n) {
  // Disarmed first, so that an allocation between the stores cannot hit the old number.
  g_fail_at.store(0);
  g_allocations.store(0);
  g_fail_at.store(n);
}

std::size_t AllocationsSinceArmed() { return g_allocations.load(); }

void SetDladdrFault(DladdrFault fault) { g_dladdr_fault.store(fault); }

}  // namespace tarvo::engine::testing

using tarvo::engine::testing::Allocate;

// Every form that pairs with malloc and free, so a sanitizer sees matching
// allocation and release calls. The aligned forms stay the system's.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" int dladdr(const void* address, Dl_info* info) noexcept {
  using tarvo::engine::testing::DladdrFault;
  switch (tarvo::engine::testing::g_dladdr_fault.load()) {
    case DladdrFault::kFails:
      return 0;
    case DladdrFault::kEmptyName:
      *info = Dl_info{};
      info->dli_fname = "";
      return 1;
    case DladdrFault::kNone:
      break;
  }
  using Lookup = int (*)(const void*, Dl_info*);
  // RTLD_NEXT finds the definition after this one; calling dladdr by name would recurse.
  static const auto system_dladdr = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "dladdr"));
  return system_dladdr(address, info);
}
