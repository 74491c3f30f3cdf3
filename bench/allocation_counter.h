// Heap allocations counted per process: the benchmark binaries replace malloc and its relatives
// (operator new allocates through malloc) with versions that add one to a counter and then call
// the C library's own allocator.
//
// The counter starts in this process's memory; `countAllocationsInto` moves it to memory shared
// with another process (the bench service counts into a page the client maps too), so the client
// can read the service's count before and after a run of calls.
//
// In a sanitizer build the sanitizer owns malloc; nothing is counted there and `counting()` says
// so. Threads: every function may be called from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

// False when this build does not count (sanitizer builds).
bool counting();

// Allocations this process made so far (malloc, calloc, realloc, the aligned forms, and so every
// operator new).
uint64_t allocationCount();

// From now on allocations are added to `*counter` (which must stay mapped for the life of the
// process); it is not reset.
void countAllocationsInto(std::atomic<uint64_t>* counter);

}  // namespace bench
