// The per-thread spare data vector of large received parcels.
#include <new>

#include "parcel_internal.h"

namespace binder_host {
namespace {

// The spare lives behind a plain pointer so that a parcel deleted by another thread-local
// destructor after this thread's teardown began never touches a destroyed object: once the
// releaser has run, the thread keeps no spare any more.
enum class SpareState : uint8_t { kUnused, kHeld, kReleased };

thread_local SpareState spareState = SpareState::kUnused;
thread_local std::vector<uint8_t>* spare = nullptr;

struct SpareReleaser {
  ~SpareReleaser() {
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
  if (spareState != SpareState::kHeld || spare->capacity() < size) return false;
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
    if (held != nullptr && held->capacity() < capacity) held->swap(*data);
  }
  std::vector<uint8_t>().swap(*data);
}

}  // namespace binder_host
