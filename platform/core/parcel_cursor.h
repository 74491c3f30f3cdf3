// The parcel object and the primitive cursor operations every parcel item is built from: padded
// writes at the data position (which drop any transport object they overwrite) and bounded reads.
// Private to the parcel code.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "seam/parcel_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the parcel layout is little-endian and is copied as host memory");

struct AParcel {
  std::vector<uint8_t> data;
  // Reads move the position of a const parcel, as in the C API.
  mutable size_t position = 0;
  // Sorted by offset; entries never overlap.
  std::vector<binder_host::ParcelObject> objects;
  // A strong reference to the binder this request was prepared for, or null.
  AIBinder* target = nullptr;
  // The data vector came from a transport's receive (parcelAdoptData): only such a vector is
  // kept as the thread's spare when the parcel goes, since only a receiving thread reuses it.
  bool adopted = false;
  // Received bytes read in place (parcelAdoptView); `data` is empty while there is a view.
  std::unique_ptr<binder_host::ParcelDataView> view;
};

namespace binder_host {

// Parcel positions and sizes are int32 in the C API.
constexpr size_t kMaxParcelSize = static_cast<size_t>(INT32_MAX);

constexpr size_t padTo4(size_t n) {
  return (n + 3) & ~static_cast<size_t>(3);
}

// The data bytes and their number, in the parcel's own data or its view.
inline const uint8_t* dataBytes(const AParcel* parcel) {
  return parcel->view != nullptr ? parcel->view->bytes : parcel->data.data();
}
inline size_t dataSize(const AParcel* parcel) {
  return parcel->view != nullptr ? parcel->view->size : parcel->data.size();
}

// Before a write: copies a view's bytes into the parcel's own data and lets the view go.
// STATUS_NO_MEMORY (the view kept) when they cannot be held.
binder_status_t ownData(AParcel* parcel);

// Bytes between the position and the end of the data (0 when the position is past it).
size_t remaining(const AParcel* parcel);

// Makes room for `size` bytes (padded to 4 with zeros) at the position, dropping every object the
// range overlaps, advances the position past the padding and returns where to put the bytes in
// *out (valid until the parcel changes). STATUS_NO_MEMORY when the data cannot grow.
binder_status_t reserve(AParcel* parcel, size_t size, uint8_t** out);

// reserve() and copy `size` bytes from `bytes`.
binder_status_t writeRaw(AParcel* parcel, const void* bytes, size_t size);

// The next `size` bytes (padded to 4) in place, advancing the position past the padding; null and
// no move when fewer remain.
const uint8_t* readInPlace(const AParcel* parcel, size_t size);

// readInPlace() into `out`: STATUS_NOT_ENOUGH_DATA when fewer bytes remain.
binder_status_t readRaw(const AParcel* parcel, void* out, size_t size);

// Gives back the reference or descriptor that an object entry owns.
void releaseObject(const ParcelObject& object);

// Releases and forgets every object entry.
void clearObjects(AParcel* parcel);

// Adds `object` to the table in offset order (after reserve() cleared its range). Returns its
// 1-based ordinal. The table takes over what the entry owns. STATUS_NO_MEMORY leaves ownership
// with the caller.
binder_status_t insertObject(AParcel* parcel, const ParcelObject& object, size_t* ordinal);

// The entry whose flat object starts at `offset`, or null.
const ParcelObject* objectAt(const AParcel* parcel, size_t offset);

// A 24-byte flat object as it stands in the data.
struct FlatObject {
  uint32_t type;
  uint32_t flags;
  uint64_t value;
  uint64_t cookie;
};
static_assert(sizeof(FlatObject) == kFlatObjectSize, "flat objects are 24 bytes");

constexpr uint32_t kFlatObjectFlags = 0x17f;

}  // namespace binder_host
