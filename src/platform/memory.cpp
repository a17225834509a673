#include "platform/memory.h"

#include <malloc.h>

namespace velmar_desktop::platform {
namespace {

/// Blocks below this come from the heap, where freed memory is reused.
constexpr int LARGE_BLOCK_BYTES = 16 << 20;
/// Free memory at the top of the heap beyond this goes back to the system.
constexpr int KEPT_FREE_BYTES = 32 << 20;

}  // namespace

void keep_freed_memory() {
  ::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, KEPT_FREE_BYTES);
}

}  // namespace velmar_desktop::platform
