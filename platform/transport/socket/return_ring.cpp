// The ring of returned places in a region's return area.
#include "socket/return_ring.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Lays out the return area and passes offsets through it between two processes. push() stores the
// entry before it publishes the count with release; published() loads that count with acquire, so
// the relaxed load in entry() sees each entry the count covers.
constexpr size_t kEntriesOffset = 64;

uint32_t* countWord(uint8_t* area) {
  return reinterpret_cast<uint32_t*>(area);
}
uint32_t* entryWord(uint8_t* area, uint32_t index) {
  // Indexes run on and wrap here: entry 300 uses slot 44.
  return reinterpret_cast<uint32_t*>(area + kEntriesOffset) + index % kReturnSlots;
}

}  // namespace

static_assert(kEntriesOffset + kReturnSlots * sizeof(uint32_t) <= kReturnAreaSize,
              "the ring fits its area");

void ReturnRingWriter::push(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  __atomic_store_n(entryWord(area_, written_), offset, __ATOMIC_RELAXED);
  ++written_;
  __atomic_store_n(countWord(area_), written_, __ATOMIC_RELEASE);
}

uint32_t ReturnRingReader::published() const {
  return __atomic_load_n(countWord(const_cast<uint8_t*>(area_)), __ATOMIC_ACQUIRE);
}

uint32_t ReturnRingReader::entry(uint32_t index) const {
  return __atomic_load_n(entryWord(const_cast<uint8_t*>(area_), index), __ATOMIC_RELAXED);
}

}  // namespace socket_transport
}  // namespace binder_host
