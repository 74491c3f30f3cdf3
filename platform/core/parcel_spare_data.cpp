// The per-thread spare data vector of large received parcels.
#include <atomic>
#include <new>

#include "seam/parcel_internal.h"

namespace binder_host {
namespace {

// The spare lives behind a plain pointer so that a parcel deleted by another thread-local
// destructor after this thread's teardown began never touches a destroyed object: once the
// releaser has run, the thread keeps no spare any more.
enum class SpareState : uint8_t { kUnused, kHeld, kReleased };

thread_local SpareState spareState = SpareState::kUnused;
thread_local std::vector<uint8_t>* spare = nullptr;

// Capacity of all threads' spares together: an idle serving thread must not keep a megabyte for
// every peer that once made one large call on it.
std::atomic<size_t> spareBytes{0};

// Accounts for the calling thread's spare growing from `from` to `to` bytes of capacity; false
// (nothing accounted) if that would take all spares beyond kSpareDataBudget.
bool reserveSpare(size_t from, size_t to) {
  size_t held = spareBytes.load(std::memory_order_relaxed);
  do {
    if (held - from + to > kSpareDataBudget) return false;
  } while (!spareBytes.compare_exchange_weak(held, held - from + to, std::memory_order_relaxed));
  return true;
}

struct SpareReleaser {
  ~SpareReleaser() {
    if (spare != nullptr) spareBytes.fetch_sub(spare->capacity(), std::memory_order_relaxed);
    delete spare;
    spare = nullptr;
    spareState = SpareState::kReleased;
  }
};

// The calling thread's spare, created on first use; null once the thread is ending or when it
// cannot be allocated.
std::vector<uint8_t>* threadSpare() {
  if (spareState == SpareState::kHeld) return spare;
  if (spareState == SpareState::kReleased) return nullptr;
  spare = new (std::nothrow) std::vector<uint8_t>();
  if (spare == nullptr) return nullptr;
  thread_local SpareReleaser releaser;
  (void)releaser;
  spareState = SpareState::kHeld;
  return spare;
}

}  // namespace

bool takeSpareData(size_t size, std::vector<uint8_t>* out) {
  // A thread that kept a spare once and handed it out since holds an empty vector: no spare.
  if (spareState != SpareState::kHeld || spare->capacity() == 0 || spare->capacity() < size) {
    return false;
  }
  spareBytes.fetch_sub(spare->capacity(), std::memory_order_relaxed);
  out->swap(*spare);
  spare->clear();
  spare->shrink_to_fit();
  // Within the capacity: shrinking initialises nothing, growing only the bytes past the old size.
  out->resize(size);
  return true;
}

void keepSpareData(std::vector<uint8_t>* data) {
  size_t capacity = data->capacity();
  if (capacity >= kSpareDataMin && capacity <= kSpareDataLimit) {
    std::vector<uint8_t>* held = threadSpare();
    if (held != nullptr && held->capacity() < capacity &&
        reserveSpare(held->capacity(), capacity)) {
      held->swap(*data);
    }
  }
  std::vector<uint8_t>().swap(*data);
}

size_t spareDataHeld() {
  return spareBytes.load(std::memory_order_relaxed);
}

}  // namespace binder_host
