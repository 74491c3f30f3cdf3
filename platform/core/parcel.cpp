// The parcel object: creation, positions, the data bytes, the object table, marshalling, and the
// internal view the transports use.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "parcel_cursor.h"
#include "seam/parcel_internal.h"
#include "thread_cache.h"

namespace binder_host {

size_t remaining(const AParcel* parcel) {
  size_t size = dataSize(parcel);
  return parcel->position < size ? size - parcel->position : 0;
}

binder_status_t ownData(AParcel* parcel) {
  if (parcel->view == nullptr) return STATUS_OK;
  try {
    // Taken out of the shared bytes once; everything after works on this copy.
    parcel->data.assign(parcel->view->bytes, parcel->view->bytes + parcel->view->size);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  parcel->view.reset();
  return STATUS_OK;
}

void releaseObject(const ParcelObject& object) {
  if (object.kind == ParcelObject::Kind::kBinder) {
    if (object.binder != nullptr) AIBinder_decStrong(object.binder);
  } else if (object.fd >= 0) {
    close(object.fd);
  }
}

void clearObjects(AParcel* parcel) {
  // Move the table out first: releasing a binder may run its destructor, which must not see a
  // half-cleared parcel.
  std::vector<ParcelObject> objects;
  objects.swap(parcel->objects);
  for (const ParcelObject& object : objects) releaseObject(object);
}

namespace {

// Drops every object whose flat object overlaps [begin, end).
void dropObjectsIn(AParcel* parcel, size_t begin, size_t end) {
  auto& objects = parcel->objects;
  // Objects are sorted and never overlap, so a write past the last one (the usual append) is
  // decided at once.
  if (objects.empty() || begin >= objects.back().offset + kFlatObjectSize) return;
  auto overlaps = [begin, end](const ParcelObject& object) {
    return object.offset < end && begin < object.offset + kFlatObjectSize;
  };
  if (std::none_of(objects.begin(), objects.end(), overlaps)) return;
  std::vector<ParcelObject> dropped;
  std::vector<ParcelObject> kept;
  for (const ParcelObject& object : objects) {
    (overlaps(object) ? dropped : kept).push_back(object);
  }
  objects.swap(kept);
  for (const ParcelObject& object : dropped) releaseObject(object);
}

}  // namespace

binder_status_t reserve(AParcel* parcel, size_t size, uint8_t** out) {
  binder_status_t owned = ownData(parcel);
  if (owned != STATUS_OK) return owned;
  size_t padded = padTo4(size);
  size_t begin = parcel->position;
  if (size > kMaxParcelSize || padded > kMaxParcelSize - std::min(begin, kMaxParcelSize)) {
    return STATUS_NO_MEMORY;
  }
  size_t end = begin + padded;
  if (end > parcel->data.size()) {
    try {
      parcel->data.resize(end, 0);
    } catch (const std::bad_alloc&) {
      return STATUS_NO_MEMORY;
    }
  }
  dropObjectsIn(parcel, begin, end);
  uint8_t* start = parcel->data.data() + begin;
  std::memset(start + size, 0, padded - size);
  parcel->position = end;
  *out = start;
  return STATUS_OK;
}

binder_status_t writeRaw(AParcel* parcel, const void* bytes, size_t size) {
  binder_status_t owned = ownData(parcel);
  if (owned != STATUS_OK) return owned;
  size_t begin = parcel->position;
  if (begin == parcel->data.size() && size <= kMaxParcelSize &&
      padTo4(size) <= kMaxParcelSize - begin) {
    // Appending: copy the bytes straight in instead of zero-filling the room first.
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    try {
      parcel->data.insert(parcel->data.end(), in, in + size);
      parcel->data.resize(begin + padTo4(size), 0);
    } catch (const std::bad_alloc&) {
      parcel->data.resize(begin);
      return STATUS_NO_MEMORY;
    }
    parcel->position = parcel->data.size();
    return STATUS_OK;
  }
  uint8_t* out = nullptr;
  binder_status_t status = reserve(parcel, size, &out);
  if (status != STATUS_OK) return status;
  if (size > 0) std::memcpy(out, bytes, size);
  return STATUS_OK;
}

const uint8_t* readInPlace(const AParcel* parcel, size_t size) {
  if (size > remaining(parcel) || padTo4(size) > remaining(parcel)) return nullptr;
  const uint8_t* in = dataBytes(parcel) + parcel->position;
  parcel->position += padTo4(size);
  return in;
}

binder_status_t readRaw(const AParcel* parcel, void* out, size_t size) {
  const uint8_t* in = readInPlace(parcel, size);
  if (in == nullptr) return STATUS_NOT_ENOUGH_DATA;
  std::memcpy(out, in, size);
  return STATUS_OK;
}

binder_status_t insertObject(AParcel* parcel, const ParcelObject& object, size_t* ordinal) {
  auto& objects = parcel->objects;
  auto at = std::lower_bound(
      objects.begin(), objects.end(), object.offset,
      [](const ParcelObject& entry, size_t offset) { return entry.offset < offset; });
  try {
    at = objects.insert(at, object);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  *ordinal = static_cast<size_t>(at - objects.begin()) + 1;
  return STATUS_OK;
}

const ParcelObject* objectAt(const AParcel* parcel, size_t offset) {
  const auto& objects = parcel->objects;
  auto at = std::lower_bound(
      objects.begin(), objects.end(), offset,
      [](const ParcelObject& entry, size_t value) { return entry.offset < value; });
  if (at == objects.end() || at->offset != offset) return nullptr;
  return &*at;
}

// --- The internal view of parcel_internal.h ------------------------------------------------------

const std::vector<uint8_t>& parcelData(const AParcel* parcel) {
  // A parcel is never a const object; only its C API hands it out as one. Should the copy fail,
  // the view stays and the data reads empty, which no transport sends as anything but empty.
  if (parcel->view != nullptr) (void)ownData(const_cast<AParcel*>(parcel));
  return parcel->data;
}

const uint8_t* parcelBytes(const AParcel* parcel) {
  return dataBytes(parcel);
}

size_t parcelSize(const AParcel* parcel) {
  return dataSize(parcel);
}

const std::vector<ParcelObject>& parcelObjects(const AParcel* parcel) {
  return parcel->objects;
}

binder_status_t parcelSetData(AParcel* parcel, const uint8_t* data, size_t size) {
  if (size > kMaxParcelSize || (data == nullptr && size > 0)) return STATUS_BAD_VALUE;
  if (!parcel->adopted && size <= parcel->data.capacity()) {
    // Fits the allocation the parcel has (a reused parcel's): copy in place, allocating nothing.
    // A parcel that read a view has no allocation, but takes no bytes this way either: the view
    // goes, or the parcel would go on reading it.
    clearObjects(parcel);
    parcel->view.reset();
    parcel->data.assign(data, data + size);
    parcel->position = 0;
    return STATUS_OK;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  clearObjects(parcel);
  parcel->view.reset();
  parcel->data.swap(bytes);
  parcel->adopted = false;
  parcel->position = 0;
  return STATUS_OK;
}

binder_status_t parcelAdoptData(AParcel* parcel, std::vector<uint8_t>* data) {
  if (data == nullptr || data->size() > kMaxParcelSize) return STATUS_BAD_VALUE;
  clearObjects(parcel);
  parcel->view.reset();
  parcel->data.swap(*data);
  data->clear();
  parcel->adopted = true;
  parcel->position = 0;
  return STATUS_OK;
}

binder_status_t parcelAdoptView(AParcel* parcel, std::unique_ptr<ParcelDataView> view) {
  if (view == nullptr || view->size > kMaxParcelSize ||
      (view->bytes == nullptr && view->size > 0)) {
    return STATUS_BAD_VALUE;
  }
  clearObjects(parcel);
  std::vector<uint8_t>().swap(parcel->data);
  parcel->adopted = false;
  parcel->view = std::move(view);
  parcel->position = 0;
  return STATUS_OK;
}

binder_status_t parcelAdoptObject(AParcel* parcel, ParcelObject object) {
  size_t size = dataSize(parcel);
  bool valid =
      object.offset % 4 == 0 && object.offset <= size && kFlatObjectSize <= size - object.offset &&
      (parcel->objects.empty() || object.offset >= parcel->objects.back().offset + kFlatObjectSize);
  if (valid) {
    uint32_t type = 0;
    // One read of the type word: with a view, the check holds for the value read, and later
    // reads of the object go by this table entry, never by the word.
    std::memcpy(&type, dataBytes(parcel) + object.offset, sizeof(type));
    if (object.kind == ParcelObject::Kind::kBinder) {
      valid = object.binder != nullptr && (type == kTypeBinder || type == kTypeHandle);
    } else {
      valid = object.fd >= 0 && type == kTypeFd;
    }
  }
  if (!valid) {
    releaseObject(object);
    return STATUS_BAD_VALUE;
  }
  try {
    parcel->objects.push_back(object);
  } catch (const std::bad_alloc&) {
    releaseObject(object);
    return STATUS_NO_MEMORY;
  }
  return STATUS_OK;
}

void parcelSetTarget(AParcel* parcel, AIBinder* binder) {
  if (binder != nullptr) AIBinder_incStrong(binder);
  AIBinder* old = parcel->target;
  parcel->target = binder;
  if (old != nullptr) AIBinder_decStrong(old);
}

AIBinder* parcelTarget(const AParcel* parcel) {
  return parcel->target;
}

}  // namespace binder_host

using binder_host::kMaxParcelSize;

namespace {

// Deleted parcels a thread keeps for its next AParcel_create (parcel_internal.h): a call makes
// and drops a request and a reply parcel on each side, and a callback nested in it two more. So a
// thread holds at most 64 KiB of kept data this way.
using ParcelCache = binder_host::ThreadCache<AParcel, binder_host::kKeptParcels>;

}  // namespace

AParcel* AParcel_create(void) {
  if (AParcel* kept = ParcelCache::take()) return kept;
  return new (std::nothrow) AParcel();
}

void AParcel_delete(AParcel* parcel) {
  if (parcel == nullptr) return;
  binder_host::clearObjects(parcel);
  binder_host::parcelSetTarget(parcel, nullptr);
  parcel->view.reset();
  if (parcel->adopted) {
    binder_host::keepSpareData(&parcel->data);
    parcel->adopted = false;
  } else if (parcel->data.capacity() > binder_host::kKeptParcelDataLimit) {
    std::vector<uint8_t>().swap(parcel->data);
  }
  // Empty again, as AParcel_create makes it, with its data allocation kept for the next use.
  parcel->data.clear();
  parcel->position = 0;
  // One whose allocation went is handed out last, so that a small request after a large reply
  // gets the parcel that still has one.
  if (!ParcelCache::keep(parcel, parcel->data.capacity() == 0)) delete parcel;
}

binder_status_t AParcel_reset(AParcel* parcel) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_host::clearObjects(parcel);
  parcel->view.reset();
  if (parcel->adopted) {
    binder_host::keepSpareData(&parcel->data);
  } else {
    std::vector<uint8_t>().swap(parcel->data);
  }
  parcel->adopted = false;
  parcel->position = 0;
  return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
  if (parcel == nullptr) return 0;
  return static_cast<int32_t>(binder_host::dataSize(parcel));
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
  if (parcel == nullptr) return 0;
  return static_cast<int32_t>(parcel->position);
}

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (position < 0) return STATUS_BAD_VALUE;
  parcel->position = static_cast<size_t>(position);
  return STATUS_OK;
}

binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
  size_t size = binder_host::dataSize(parcel);
  if (start > size || len > size - start) return STATUS_BAD_VALUE;
  if (len == 0) return STATUS_OK;
  if (buffer == nullptr) return STATUS_BAD_VALUE;
  std::memcpy(buffer, binder_host::dataBytes(parcel) + start, len);
  return STATUS_OK;
}

binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (len > kMaxParcelSize || (buffer == nullptr && len > 0)) return STATUS_BAD_VALUE;
  return binder_host::parcelSetData(parcel, buffer, len);
}
