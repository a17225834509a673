#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <span>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace docproc::html {

/// The allocator of the parser's process, which ends when it runs out. Most of what Gumbo allocates
/// is small and soon freed; reusing that keeps the pages few that have to be faulted in.
class Arena final : public std::pmr::memory_resource {
 public:
  explicit Arena(std::span<std::byte> memory) : rest_(memory) {}

  /// Aligned to a word.
  void* take(std::size_t size) {
    const auto words = size / WORD + 1;
    if (words < freed_.size() && freed_[words] != nullptr) {
      return std::exchange(freed_[words], *static_cast<void**>(freed_[words]));
    }
    if (words >= rest_.size() / WORD) _exit(EXIT_FAILURE);
    auto* header = reinterpret_cast<std::size_t*>(rest_.data());
    rest_ = rest_.subspan((words + 1) * WORD);
    *header = words;
    return header + 1;
  }

  /// For a block that is written whole: faulting its pages in at once costs less than one by one.
  void* take_to_fill(std::size_t size) {
    auto* block = static_cast<std::byte*>(take(size));
    const auto into_page = reinterpret_cast<std::uintptr_t>(block) % PAGE;
    if (size > PAGE) madvise(block - into_page, into_page + size, MADV_POPULATE_WRITE);
    return block;
  }

  void release(void* block) {
    if (block == nullptr) return;
    const auto words = static_cast<std::size_t*>(block)[-1];
    if (words < freed_.size()) *static_cast<void**>(block) = std::exchange(freed_[words], block);
  }

 private:
  static constexpr std::size_t WORD = sizeof(void*);
  static constexpr std::size_t PAGE = 4096;

  void* do_allocate(std::size_t size, std::size_t) override { return take(size); }
  void do_deallocate(void* block, std::size_t, std::size_t) override { release(block); }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::span<std::byte> rest_;
  /// For each small size in words, the freed blocks, each pointing to the next.
  std::array<void*, 64> freed_{};
};

}  // namespace docproc::html
