// AParcel_appendFrom: a byte range of one parcel, with the binders and descriptors inside it,
// appended to another. The copied objects are new table entries of the destination (a binder
// gains a reference, a descriptor is duplicated), so each parcel keeps owning its own.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "parcel_cursor.h"

namespace binder_host {
namespace {

// A copy of `object` for another parcel at `offset`: +1 on a binder, a duplicate of a descriptor.
bool duplicateObject(const ParcelObject& object, size_t offset, ParcelObject* copy) {
  *copy = object;
  copy->offset = offset;
  if (object.kind == ParcelObject::Kind::kBinder) {
    AIBinder_incStrong(object.binder);
    return true;
  }
  copy->fd = fcntl(object.fd, F_DUPFD_CLOEXEC, 0);
  return copy->fd >= 0;
}

}  // namespace
}  // namespace binder_host

using binder_host::ParcelObject;

binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size) {
  if (from == nullptr || to == nullptr) return STATUS_UNEXPECTED_NULL;
  const size_t fromSize = binder_host::dataSize(from);
  if (start < 0 || size < 0 || static_cast<size_t>(start) > fromSize ||
      static_cast<size_t>(size) > fromSize - static_cast<size_t>(start)) {
    return STATUS_BAD_VALUE;
  }
  const size_t begin = static_cast<size_t>(start);
  const size_t end = begin + static_cast<size_t>(size);
  // The objects inside the range; one that the range cuts through cannot be copied.
  std::vector<ParcelObject> inside;
  for (const ParcelObject& object : from->objects) {
    const size_t objectEnd = object.offset + binder_host::kFlatObjectSize;
    if (objectEnd <= begin || object.offset >= end) continue;
    if (object.offset < begin || objectEnd > end) return STATUS_BAD_VALUE;
    try {
      inside.push_back(object);
    } catch (const std::bad_alloc&) {
      return STATUS_NO_MEMORY;
    }
  }
  binder_status_t status = binder_host::ownData(to);
  if (status != STATUS_OK) return status;
  const size_t base = to->data.size();
  if (static_cast<size_t>(size) > binder_host::kMaxParcelSize - base) return STATUS_BAD_VALUE;
  // Objects stand at 4-aligned offsets, in the destination too.
  if (!inside.empty() && (base + (4 - begin % 4)) % 4 != 0) return STATUS_BAD_VALUE;
  std::vector<uint8_t> bytes;
  try {
    // Copied out first: `from` may be `to`, or a view of shared memory.
    bytes.assign(binder_host::dataBytes(from) + begin, binder_host::dataBytes(from) + end);
    to->data.insert(to->data.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  const size_t firstAdded = to->objects.size();
  for (const ParcelObject& object : inside) {
    ParcelObject copy;
    size_t ordinal = 0;
    bool made = binder_host::duplicateObject(object, base + (object.offset - begin), &copy);
    status = made ? binder_host::insertObject(to, copy, &ordinal) : STATUS_NO_MEMORY;
    if (status != STATUS_OK) {
      if (made) binder_host::releaseObject(copy);
      // Back to the destination as it was.
      for (size_t i = firstAdded; i < to->objects.size(); ++i) {
        binder_host::releaseObject(to->objects[i]);
      }
      to->objects.resize(firstAdded);
      to->data.resize(base);
      return status;
    }
    // The value word names the entry as the parcel's own writes do: a binder by its place in
    // the table, a descriptor by itself.
    binder_host::FlatObject flat{};
    std::memcpy(&flat, to->data.data() + copy.offset, sizeof(flat));
    flat.value =
        copy.kind == ParcelObject::Kind::kBinder ? ordinal : static_cast<uint64_t>(copy.fd);
    std::memcpy(to->data.data() + copy.offset, &flat, sizeof(flat));
  }
  to->position = to->data.size();
  return STATUS_OK;
}
