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

}  // namespace

void giveBackFreeMemory() {
// Under AddressSanitizer and ThreadSanitizer memory comes from the sanitizer's own allocator:
// glibc's arenas hold nothing to give back, and glibc's allocator, never used there, would be set
// up by the first of these calls, which two threads must not make at once.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  {
    // Never destroyed: a thread may trim while the process exits.
    static std::mutex* trimMutex = new std::mutex();
    std::lock_guard<std::mutex> lock(*trimMutex);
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
