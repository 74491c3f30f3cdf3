// Internal view of parcels, shared by the parcel code and the transports.
// Nothing here is exported from libbinder_ndk.so.
//
// A parcel is its data bytes in Android's Parcel layout plus a table of the transport objects
// (strong binders and file descriptors) that stand at given offsets in those bytes. Every object
// occupies a 24-byte flat object in the data (u32 type, u32 flags, u64 value, u64 cookie); the
// table is what gives it meaning, so bytes alone (for instance from AParcel_unmarshal) can never
// forge a binder or a descriptor.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace binder_host {

constexpr uint32_t kTypeBinder = 0x73622a85;  // BINDER_TYPE_BINDER
constexpr uint32_t kTypeHandle = 0x73682a85;  // BINDER_TYPE_HANDLE
constexpr uint32_t kTypeFd = 0x66642a85;      // BINDER_TYPE_FD
constexpr size_t kFlatObjectSize = 24;

// One transport object of a parcel. A binder entry owns one strong reference to `binder`
// (never null: a null binder has no entry); an fd entry owns `fd`.
struct ParcelObject {
  enum class Kind { kBinder, kFd };
  size_t offset = 0;  // of the flat object inside the data
  Kind kind = Kind::kBinder;
  AIBinder* binder = nullptr;
  int fd = -1;
};

// Read-only access for a transport that sends a parcel. parcelData copies a view's bytes into
// the parcel's own data first (see ParcelDataView); parcelBytes below does not.
const std::vector<uint8_t>& parcelData(const AParcel* parcel);
const std::vector<ParcelObject>& parcelObjects(const AParcel* parcel);

// Builds a received parcel: replaces the contents of `parcel` with `data` (position 0) and no
// objects. Returns STATUS_NO_MEMORY if the bytes cannot be held.
binder_status_t parcelSetData(AParcel* parcel, const uint8_t* data, size_t size);

// As parcelSetData, but takes the bytes over from `*data` instead of copying them (a transport
// that received a large frame into a vector of its own); `*data` is left empty. When the parcel
// is deleted or reset, its data vector becomes the thread's spare (see keepSpareData).
binder_status_t parcelAdoptData(AParcel* parcel, std::vector<uint8_t>* data);

// Received data that stays where a transport put it (memory a peer shares with this process),
// read in place instead of copied into the parcel. The parcel that adopts a view owns it; its
// destructor tells the transport that the bytes are no longer read. The bytes may change under
// the reader at any time: every parcel read takes an element out once into its own memory and
// checks it there, and the first write to the parcel copies the bytes into its own data first.
struct ParcelDataView {
  virtual ~ParcelDataView() = default;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// As parcelSetData, but the parcel reads `view`'s bytes in place. STATUS_BAD_VALUE (the view
// destroyed) for a null view or one larger than a parcel may be.
binder_status_t parcelAdoptView(AParcel* parcel, std::unique_ptr<ParcelDataView> view);

// The parcel's data bytes wherever they are (its own data or a view), valid until it changes.
const uint8_t* parcelBytes(const AParcel* parcel);
size_t parcelSize(const AParcel* parcel);

// A per-thread spare for the data vector of a large received parcel, so that the next large frame
// this thread receives lands in memory that is already allocated and is not zero-filled first
// (std::vector cannot grow without initialising, and a megabyte of zeros is a pass of its own).
// Each thread holds at most one spare of at most kSpareDataLimit bytes of capacity, and all
// threads' spares together at most kSpareDataBudget (so that many idle serving threads do not
// each keep a megabyte); it is freed when the thread ends. Only the calling thread's spare is
// ever touched; the budget is one atomic count.
constexpr size_t kSpareDataMin = 65536;
constexpr size_t kSpareDataLimit = (size_t{1} << 20) + 4096;
constexpr size_t kSpareDataBudget = 8 * kSpareDataLimit;

// Capacity of all threads' spares now.
size_t spareDataHeld();

// Gives the calling thread's spare to `*out` sized to `size` bytes (their contents are whatever
// the spare held, to be overwritten by the caller) and returns true, if the thread has a spare and
// its capacity holds `size`; otherwise returns false and leaves `*out` alone.
bool takeSpareData(size_t size, std::vector<uint8_t>* out);

// Keeps the allocation of `*data` as the calling thread's spare when its capacity is between
// kSpareDataMin and kSpareDataLimit, larger than the spare's, and within the budget; `*data` is
// left empty either way.
void keepSpareData(std::vector<uint8_t>* data);

// A thread keeps up to kKeptParcels of the parcels it deletes and hands them out again from
// AParcel_create, empty as new, with a data allocation of at most kKeptParcelDataLimit bytes (a
// larger one is freed, or becomes the spare above), so a call's request and reply parcels cost
// no allocation. The kept parcels are freed when the thread ends; under AddressSanitizer none
// are kept (thread_cache.h).
constexpr size_t kKeptParcels = 4;
constexpr size_t kKeptParcelDataLimit = 16384;

// Adds a received object at `offset` of the data set by parcelSetData. The parcel takes over the
// strong reference or descriptor in `object` in every case (on failure it releases/closes it).
// Fails with STATUS_BAD_VALUE unless the offset is 4-aligned, the flat object lies inside the
// data, its type word matches the kind (BINDER or HANDLE for a binder, FD for a descriptor),
// and it starts at or after the end of the previously added object.
binder_status_t parcelAdoptObject(AParcel* parcel, ParcelObject object);

// The binder a request parcel was prepared for by AIBinder_prepareTransaction (the parcel holds a
// strong reference to it), or null for any other parcel. AIBinder_transact refuses a request
// prepared for another binder.
void parcelSetTarget(AParcel* parcel, AIBinder* binder);
AIBinder* parcelTarget(const AParcel* parcel);

}  // namespace binder_host
