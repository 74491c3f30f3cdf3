// Handing the free memory of the C library's allocator back to the system, for a thread that has
// served large calls and now idles or ends.
//
// glibc keeps an arena per thread and returns the free memory at the top of a thread's arena only
// when a free leaves more there than its trim threshold; malloc_trim returns the free chunks of
// every arena but never that top. A megabyte call's buffers that the implementation's code
// allocates (the dispatcher's vectors) end at that top, below the threshold that large frees
// themselves raise to twice their size, so each thread that once served such a call kept about
// that much after the call, its session and the thread itself were gone.
//
// giveBackFreeMemory lowers the trim threshold and the top padding for a moment, frees a block
// of the size at which the allocator trims the arena it came from (the calling thread's), puts
// both back and runs malloc_trim. The first call fixes the mapping threshold at
// kAllocatorMapsFrom (what the dynamic threshold becomes after the first megabyte call), since
// setting any threshold ends the allocator's own adjustment of them. While a thread serves, its
// arena's top stays as it is: the next large call takes that memory again without faulting in
// fresh pages.
//
// Under AddressSanitizer and ThreadSanitizer, whose allocators are their own, it does nothing.
//
// Threads: any thread; the moments with lowered thresholds are one at a time.
#pragma once

#include <cstddef>

namespace binder_host {

// Allocations of this size and more are mapped by the allocator once giveBackFreeMemory has
// run; a free leaves up to kAllocatorTrimAbove at the top of an arena between trims.
constexpr int kAllocatorMapsFrom = 2 * 1024 * 1024;
constexpr int kAllocatorTrimAbove = 2 * kAllocatorMapsFrom;

// Returns the free memory of the calling thread's arena, and the free chunks of all arenas.
void giveBackFreeMemory();

}  // namespace binder_host
