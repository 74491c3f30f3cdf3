// Transport objects in parcels: strong binders and file descriptors. Each stands in the data as a
// 24-byte flat object and in the object table as the reference or descriptor it carries; only a
// table entry makes the bytes an object, so data copied in from elsewhere cannot forge one.
//
// Binder: flat object {BINDER, 0x17f, 1-based ordinal in the table (0 for null), 0}, then an
// int32 stability word (0x3f VINTF, 0x0c otherwise, 0 for null).
// Descriptor: int32 1, int32 0, flat object {FD, 0x17f, the parcel's own descriptor, 1}; a null
// descriptor is int32 0 alone.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "parcel_cursor.h"
#include "seam/binder_internal.h"

namespace binder_host {
namespace {

constexpr int32_t kStabilityNone = 0;
constexpr int32_t kStabilityLocal = 0x0c;
constexpr int32_t kStabilityVintf = 0x3f;

// Writes a flat object at the position; for a non-null `entry` the table takes it over, and with
// `nameByOrdinal` the value word becomes the entry's 1-based place in the table. On failure the
// caller still owns what the entry carries.
binder_status_t writeFlatObject(AParcel* parcel, const FlatObject& flat, ParcelObject* entry,
                                bool nameByOrdinal) {
  uint8_t* out = nullptr;
  size_t offset = parcel->position;
  binder_status_t status = reserve(parcel, kFlatObjectSize, &out);
  if (status != STATUS_OK) return status;
  std::memcpy(out, &flat, sizeof(flat));
  if (entry == nullptr) return STATUS_OK;
  entry->offset = offset;
  size_t ordinal = 0;
  status = insertObject(parcel, *entry, &ordinal);
  if (status != STATUS_OK) {
    parcel->position = offset;
    return status;
  }
  if (!nameByOrdinal) return STATUS_OK;
  FlatObject named = flat;
  named.value = ordinal;
  std::memcpy(parcel->data.data() + offset, &named, sizeof(named));
  return STATUS_OK;
}

// Reads the flat object at the position; *entry is its table entry or null.
binder_status_t readFlatObject(const AParcel* parcel, FlatObject* flat,
                               const ParcelObject** entry) {
  size_t offset = parcel->position;
  binder_status_t status = readRaw(parcel, flat, sizeof(*flat));
  if (status != STATUS_OK) return status;
  *entry = objectAt(parcel, offset);
  return STATUS_OK;
}

}  // namespace
}  // namespace binder_host

using binder_host::FlatObject;
using binder_host::ParcelObject;

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = parcel->position;
  FlatObject flat{binder_host::kTypeBinder, binder_host::kFlatObjectFlags, 0, 0};
  binder_status_t status;
  int32_t stability = binder_host::kStabilityNone;
  if (binder == nullptr) {
    status = binder_host::writeFlatObject(parcel, flat, nullptr, false);
  } else {
    stability =
        binder_host::isVintf(binder) ? binder_host::kStabilityVintf : binder_host::kStabilityLocal;
    ParcelObject entry;
    entry.kind = ParcelObject::Kind::kBinder;
    entry.binder = binder;
    AIBinder_incStrong(binder);
    status = binder_host::writeFlatObject(parcel, flat, &entry, true);
    if (status != STATUS_OK) AIBinder_decStrong(binder);
  }
  if (status != STATUS_OK) return status;
  status = binder_host::writeRaw(parcel, &stability, sizeof(stability));
  if (status != STATUS_OK) parcel->position = start;
  return status;
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
  if (parcel == nullptr || binder == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = parcel->position;
  // The flat object and its stability word come together.
  if (binder_host::remaining(parcel) < binder_host::kFlatObjectSize + sizeof(int32_t)) {
    return STATUS_NOT_ENOUGH_DATA;
  }
  FlatObject flat{};
  const ParcelObject* entry = nullptr;
  binder_status_t status = binder_host::readFlatObject(parcel, &flat, &entry);
  if (status != STATUS_OK) return status;
  AIBinder* result = nullptr;
  if (entry != nullptr) {
    if (entry->kind != ParcelObject::Kind::kBinder) status = STATUS_BAD_TYPE;
    result = entry->binder;
  } else if (!((flat.type == binder_host::kTypeBinder || flat.type == binder_host::kTypeHandle) &&
               flat.value == 0)) {
    status = STATUS_BAD_TYPE;
  }
  int32_t stability = 0;
  if (status == STATUS_OK) status = binder_host::readRaw(parcel, &stability, sizeof(stability));
  if (status != STATUS_OK) {
    parcel->position = start;
    return status;
  }
  if (result != nullptr) AIBinder_incStrong(result);
  *binder = result;
  return STATUS_OK;
}

binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (fd < 0) {
    if (fd != -1) return STATUS_BAD_VALUE;
    int32_t absent = 0;
    return binder_host::writeRaw(parcel, &absent, sizeof(absent));
  }
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno == EBADF ? STATUS_BAD_VALUE : STATUS_NO_MEMORY;
  size_t start = parcel->position;
  const int32_t header[2] = {1, 0};
  binder_status_t status = binder_host::writeRaw(parcel, header, sizeof(header));
  if (status == STATUS_OK) {
    FlatObject flat{binder_host::kTypeFd, binder_host::kFlatObjectFlags,
                    static_cast<uint64_t>(copy), 1};
    ParcelObject entry;
    entry.kind = ParcelObject::Kind::kFd;
    entry.fd = copy;
    // The value word carries the descriptor itself, as the driver's fd object does.
    status = binder_host::writeFlatObject(parcel, flat, &entry, false);
    if (status == STATUS_OK) return STATUS_OK;
  }
  close(copy);
  parcel->position = start;
  return status;
}

binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd) {
  if (parcel == nullptr || fd == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = parcel->position;
  int32_t present = 0;
  binder_status_t status = binder_host::readRaw(parcel, &present, sizeof(present));
  if (status != STATUS_OK) return status;
  if (present == 0) {
    *fd = -1;
    return STATUS_OK;
  }
  int32_t reserved = 0;
  FlatObject flat{};
  const ParcelObject* entry = nullptr;
  status = binder_host::readRaw(parcel, &reserved, sizeof(reserved));
  if (status == STATUS_OK) status = binder_host::readFlatObject(parcel, &flat, &entry);
  if (status == STATUS_OK && (entry == nullptr || entry->kind != ParcelObject::Kind::kFd)) {
    status = STATUS_BAD_TYPE;
  }
  int copy = -1;
  if (status == STATUS_OK) {
    copy = fcntl(entry->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) status = STATUS_NO_MEMORY;
  }
  if (status != STATUS_OK) {
    parcel->position = start;
    return status;
  }
  *fd = copy;
  return STATUS_OK;
}
