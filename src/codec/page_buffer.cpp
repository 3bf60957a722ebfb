#include "codec/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace tarvo::codec {
namespace {

// Below this the heap serves the buffer: its pages are usually in use
// already, and a mapping of its own would cost more than it saves.
constexpr std::size_t kMapFrom = 16u << 20;

}  // namespace

PageBuffer::PageBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  if (capacity < kMapFrom) {
    data_ = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (!data_) throw std::bad_alloc();
    return;
  }
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Advice only: without huge pages the buffer works the same.
  (void)::madvise(p, capacity, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(p);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

void PageBuffer::Release(std::size_t begin, std::size_t end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(data_ + begin) + page - 1) / page * page;
  const auto to = reinterpret_cast<std::uintptr_t>(data_ + end) / page * page;
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::size_t PageBuffer::release_step() const {
  // Huge pages are released whole, so that none is split.
  return capacity_ < kMapFrom ? 64 * 1024 : 2 * 1024 * 1024;
}

PageBuffer::~PageBuffer() {
  if (!data_) return;
  if (capacity_ < kMapFrom) {
    std::free(data_);
  } else {
    ::munmap(data_, capacity_);
  }
}

}  // namespace tarvo::codec
