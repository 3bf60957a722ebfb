// A write-once byte buffer whose content is not initialised. A large one
// (16 MiB and more) is taken straight from the system (mmap) and marked for
// huge pages where the system offers them, so filling it costs one page fault
// per 2 MiB instead of one per 4 KiB, and is given back whole on destruction;
// pages never written cost no memory. A smaller one comes from the heap. Move-only; throws
// std::bad_alloc when the system refuses the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::codec {

class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(std::size_t capacity);
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Sets the number of valid bytes (n <= capacity()).
  void SetSize(std::size_t n) { size_ = n; }
  // Gives the whole pages within [begin, end) back to the system: a reader
  // done with the front of the buffer frees it while it goes on. Their
  // content is then undefined.
  void Release(std::size_t begin, std::size_t end);
  // The step in which a reader should release, a whole number of pages.
  std::size_t release_step() const;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarvo::codec
