/*
 * Serves the parser's allocation calls from slabs and per-capacity free lists, with bigger blocks
 * going to the heap one by one. The callbacks reach the object through a thread-local pointer,
 * which the constructor sets and the destructor puts back, so objects on one thread must end in
 * the reverse order of their creation. A block's header alone tells later calls its capacity, and
 * with it which of the two ways it was allocated.
 */
#include "docproc/parse/parser_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace docproc::parse {
namespace {

/// Below the system's threshold for mapped blocks, so that slabs come from the heap and are reused
/// by the next parse.
constexpr std::size_t SLAB_BYTES = 64 * 1024;
constexpr std::size_t MAX_SMALL_BYTES = SLAB_BYTES / 4;
/// In front of each block: its capacity, which keeps the alignment of `malloc`.
constexpr std::size_t HEADER_BYTES = alignof(std::max_align_t);

thread_local ParserMemory* current = nullptr;

/// As the parser's own allocator does, running out of memory ends the process.
[[noreturn]] void out_of_memory() {
  std::abort();
}

// Rounds up to a multiple of the header size: with 16 bytes, 0 and 1 give 16, and 17 gives 32. The
// minimum leaves a freed block room for its link, and the check keeps both the rounding and the
// added header from overflowing.
std::size_t capacity_for(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * HEADER_BYTES) out_of_memory();
  return std::max(HEADER_BYTES, (bytes + HEADER_BYTES - 1) / HEADER_BYTES * HEADER_BYTES);
}

std::size_t capacity_of(const std::byte* block) {
  std::size_t capacity = 0;
  std::memcpy(&capacity, block - HEADER_BYTES, sizeof capacity);
  return capacity;
}

/// Writes the header in front of `start` and yields the block behind it.
std::byte* framed(std::byte* start, std::size_t capacity) {
  std::memcpy(start, &capacity, sizeof capacity);
  return start + HEADER_BYTES;
}

std::byte* checked(void* allocated) {
  if (allocated == nullptr) out_of_memory();
  return static_cast<std::byte*>(allocated);
}

}  // namespace

// Indexed by capacity in header units, hence the extra entry: with 16-byte headers, 16384 bytes is
// index 1024.
ParserMemory::ParserMemory()
    : outer_(std::exchange(current, this)), free_(MAX_SMALL_BYTES / HEADER_BYTES + 1) {}

ParserMemory::~ParserMemory() {
  current = outer_;
  for (auto* slab : slabs_) std::free(slab);
  for (auto* block : large_) std::free(block - HEADER_BYTES);
}

// The callbacks get no context argument, so an object must be alive on the thread at every call,
// frees included.
cmark_mem* ParserMemory::allocator() {
  static cmark_mem functions{
      [](std::size_t count, std::size_t size) -> void* {
        std::size_t bytes = 0;
        if (__builtin_mul_overflow(count, size, &bytes)) out_of_memory();
        return std::memset(current->allocate(bytes), 0, bytes);
      },
      [](void* block, std::size_t bytes) -> void* {
        return current->reallocate(static_cast<std::byte*>(block), bytes);
      },
      [](void* block) { current->release(static_cast<std::byte*>(block)); },
  };
  return &functions;
}

std::byte* ParserMemory::allocate(std::size_t bytes) {
  const auto capacity = capacity_for(bytes);
  if (capacity > MAX_SMALL_BYTES) return allocate_large(capacity);
  auto& first_free = free_[capacity / HEADER_BYTES];
  if (first_free == nullptr) return take_from_slab(capacity);
  auto* block = first_free;
  // Unlinks the block: its first bytes hold the next free one.
  std::memcpy(&first_free, block, sizeof first_free);
  return block;
}

std::byte* ParserMemory::reallocate(std::byte* block, std::size_t bytes) {
  if (block == nullptr) return allocate(bytes);
  const auto capacity = capacity_of(block);
  if (bytes <= capacity) return block;
  if (capacity > MAX_SMALL_BYTES) {
    // Searched from the back, where the newest blocks are. The entry must be replaced, as
    // `realloc` may move the block.
    const auto found = std::ranges::find(large_.rbegin(), large_.rend(), block);
    const auto new_capacity = capacity_for(bytes);
    *found = framed(checked(std::realloc(block - HEADER_BYTES, HEADER_BYTES + new_capacity)),
                    new_capacity);
    return *found;
  }
  auto* moved = static_cast<std::byte*>(std::memcpy(allocate(bytes), block, capacity));
  // Only after the copy, since releasing writes a link over the block's first bytes.
  release(block);
  return moved;
}

void ParserMemory::release(std::byte* block) {
  if (block == nullptr) return;
  const auto capacity = capacity_of(block);
  if (capacity > MAX_SMALL_BYTES) {
    const auto found = std::ranges::find(large_.rbegin(), large_.rend(), block);
    std::free(block - HEADER_BYTES);
    *found = large_.back();
    large_.pop_back();
    return;
  }
  auto& first_free = free_[capacity / HEADER_BYTES];
  std::memcpy(block, &first_free, sizeof first_free);
  first_free = block;
}

std::byte* ParserMemory::allocate_large(std::size_t capacity) {
  large_.push_back(framed(checked(std::malloc(HEADER_BYTES + capacity)), capacity));
  return large_.back();
}

std::byte* ParserMemory::take_from_slab(std::size_t capacity) {
  const auto needed = HEADER_BYTES + capacity;
  // The rest of the old slab is given up. A fresh one fits any small block with its header.
  if (needed > left_) {
    next_ = slabs_.emplace_back(checked(std::malloc(SLAB_BYTES)));
    left_ = SLAB_BYTES;
  }
  left_ -= needed;
  return framed(std::exchange(next_, next_ + needed), capacity);
}

}  // namespace docproc::parse
