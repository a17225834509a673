#pragma once

#include <cstddef>
#include <vector>

#include <cmark-gfm.h>

namespace docproc::parse {

/// The memory of one Markdown parse, given back all at once when it ends. Freed one by one into
/// the heap, the parser's many small blocks would leave holes there that the document built next
/// fills, so that a long document lay scattered and every later walk over it missed the cache.
/// While one is alive, it serves the parsers of its own thread, until a newer one takes over.
class ParserMemory {
 public:
  ParserMemory();
  ~ParserMemory();
  ParserMemory(const ParserMemory&) = delete;
  ParserMemory& operator=(const ParserMemory&) = delete;

  /// For `cmark_parser_new_with_mem`: it takes from the memory that is alive on the calling thread.
  static cmark_mem* allocator();

 private:
  std::byte* allocate(std::size_t bytes);
  std::byte* reallocate(std::byte* block, std::size_t bytes);
  void release(std::byte* block);
  std::byte* allocate_large(std::size_t capacity);
  std::byte* take_from_slab(std::size_t capacity);

  ParserMemory* outer_;
  /// Blocks of up to a quarter of a slab are cut from slabs and reused by size once freed.
  std::vector<std::byte*> slabs_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  /// The first freed block of each capacity; each one holds the next.
  std::vector<std::byte*> free_;
  /// Larger blocks, each allocated by itself.
  std::vector<std::byte*> large_;
};

}  // namespace docproc::parse
