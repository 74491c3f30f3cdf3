/*
 * Adds one to an atomic counter on each allocation call, then hands the call to glibc. An atomic
 * pointer selects the counter, so the target can change while other threads allocate. Without
 * BENCH_COUNT_ALLOCATIONS no allocator is replaced and the count stays as it was.
 */
#include "allocation_counter.h"

#include <cerrno>
#include <cstddef>

namespace bench {
namespace {

// Both atomics are constant-initialized, so an allocation made before any dynamic initializer runs
// already finds a valid counter.
std::atomic<uint64_t> g_own{0};
std::atomic<std::atomic<uint64_t>*> g_counter{&g_own};

[[maybe_unused]] inline void countOne() {
  g_counter.load(std::memory_order_relaxed)->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef BENCH_COUNT_ALLOCATIONS
bool counting() {
  return true;
}
#else
bool counting() {
  return false;
}
#endif

uint64_t allocationCount() {
  // The acquire load pairs with the release store in countAllocationsInto; the count itself needs
  // no ordering.
  return g_counter.load(std::memory_order_acquire)->load(std::memory_order_relaxed);
}

void countAllocationsInto(std::atomic<uint64_t>* counter) {
  g_counter.store(counter, std::memory_order_release);
}

}  // namespace bench

#ifdef BENCH_COUNT_ALLOCATIONS
// glibc's allocator under its own names; the replacements below count and forward to them.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) noexcept {
  bench::countOne();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  bench::countOne();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  bench::countOne();
  return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
  __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) noexcept {
  bench::countOne();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  bench::countOne();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // A power of two shares no bit with its predecessor: 24 & 23 is 16, so 24 gives EINVAL,
  // uncounted and with *out untouched.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  bench::countOne();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
}
#endif
