// Returning the free top of the calling thread's allocator arena, and then all free chunks.
#include "seam/allocator_trim.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

namespace binder_host {
namespace {

// A free of a block this large runs the allocator's trim of its arena (glibc's
// FASTBIN_CONSOLIDATION_THRESHOLD), whatever the block's neighbours.
constexpr size_t kTrimmingFreeBytes = 64 * 1024;
// glibc's padding at the top of an arena when it grows, put back after each trim.
constexpr int kTopPad = 128 * 1024;

std::mutex& trimMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

void giveBackFreeMemory() {
#ifdef __GLIBC__
  {
    std::lock_guard<std::mutex> lock(trimMutex());
    static const bool fixed = mallopt(M_MMAP_THRESHOLD, kAllocatorMapsFrom) != 0;
    (void)fixed;
    mallopt(M_TRIM_THRESHOLD, 0);
    mallopt(M_TOP_PAD, 0);
    // Taken from the calling thread's arena; its free trims that arena's top to nothing.
    void* volatile block = std::malloc(kTrimmingFreeBytes);
    std::free(block);
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_TRIM_THRESHOLD, kAllocatorTrimAbove);
  }
  malloc_trim(0);
#endif
}

}  // namespace binder_host
