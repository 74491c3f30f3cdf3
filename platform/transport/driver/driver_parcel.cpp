// Parcels to and from the driver's transaction buffers: local binders become nodes, driver proxies
// their handles and descriptors FD objects on the way out; on the way in every object of a
// checked buffer becomes the parcel's binder or descriptor, and anything refused is released.
#include <sched.h>

#include "driver_process.h"
#include "seam/binder_internal.h"
#include "seam/parcel_internal.h"

namespace binder_host::driver {
namespace {

// The flags a local binder's node is published with: what it asked of its serving threads, in
// the bits the driver reads (driver_protocol.h). Without a minimum the priority bits stay 0x7f,
// above every nice value, so the mainline driver lets the serving thread take the caller's. The
// sender's security context is asked for only where the kernel can give it.
uint32_t nodeFlags(const AIBinder* binder, bool kernelLabels) {
  const ServingRequests requests = servingRequests(binder);
  uint32_t flags = kLocalNodeFlags;
  const bool realTime = requests.policy == SCHED_FIFO || requests.policy == SCHED_RR;
  if (realTime || requests.priority < 19) {
    flags =
        kFlatAcceptsFds | (static_cast<uint32_t>(requests.priority) & kFlatPriorityMask) |
        ((static_cast<uint32_t>(requests.policy) << kFlatSchedPolicyShift) & kFlatSchedPolicyMask);
  }
  if (requests.inheritRt) flags |= kFlatInheritRt;
  if (requests.requestingSid && kernelLabels) flags |= kFlatTxnSecurityCtx;
  return flags;
}

}  // namespace

void DriverProcess::closeDescriptors(const ReceivedBuffer& buffer) const {
  for (int fd : descriptorsIn(buffer)) device_->closeReceived(fd);
}

void DriverProcess::closeDescriptorsFrom(const std::vector<ReceivedObject>& objects,
                                         size_t first) const {
  for (size_t i = first; i < objects.size(); ++i) {
    if (objects[i].flat.type != kTypeFd) continue;
    auto fd = static_cast<int32_t>(static_cast<uint32_t>(objects[i].flat.value));
    if (fd >= 0) device_->closeReceived(fd);
  }
}

void DriverProcess::endSends(const std::vector<uint64_t>& sending) {
  for (uint64_t ptr : sending) nodes_.endSend(ptr);
}

binder_status_t DriverProcess::encodeParcel(const AParcel& parcel, std::vector<uint8_t>* data,
                                            std::vector<uint64_t>* offsets,
                                            std::vector<uint64_t>* sending) {
  const std::vector<ParcelObject>& objects = parcelObjects(&parcel);
  std::vector<OutgoingObject> flats;
  flats.reserve(objects.size());
  binder_status_t status = STATUS_OK;
  for (const ParcelObject& object : objects) {
    OutgoingObject flat;
    flat.offset = object.offset;
    if (object.kind == ParcelObject::Kind::kFd) {
      flat.flat = FlatObject{kTypeFd, 0, static_cast<uint32_t>(object.fd), 0};
    } else {
      std::shared_ptr<Connection> owner;
      ObjectId id = 0;
      if (proxyTarget(object.binder, &owner, &id)) {
        // A proxy of another transport cannot be named to the driver.
        if (owner != connection_ || id > UINT32_MAX) {
          status = STATUS_FAILED_TRANSACTION;
          break;
        }
        flat.flat = FlatObject{kTypeHandle, kFlatAcceptsFds, id, 0};
      } else {
        NodeKey key;
        if (!nodes_.beginSend(object.binder, &key)) {
          status = STATUS_NO_MEMORY;
          break;
        }
        sending->push_back(key.ptr);
        flat.flat = FlatObject{kTypeBinder, nodeFlags(object.binder, device_->labelsTransactions()),
                               key.ptr, key.cookie};
      }
    }
    flats.push_back(flat);
  }
  if (status == STATUS_OK) {
    status = buildOutgoing(parcelData(&parcel), flats, kMaxTransactionData, data, offsets);
  }
  if (status != STATUS_OK) {
    endSends(*sending);
    sending->clear();
  }
  return status;
}

binder_status_t DriverProcess::decodeParcel(const TransactionData& tr, AParcel* parcel) {
  ReceivedBuffer buffer;
  binder_status_t status = locateReceived(tr, device_->region(), &buffer);
  if (status != STATUS_OK) return status;
  std::vector<ReceivedObject> objects;
  status = decodeObjects(buffer, &objects);
  if (status != STATUS_OK) {
    closeDescriptors(buffer);
    return status;
  }
  status = parcelSetData(parcel, buffer.data, buffer.dataSize);
  if (status != STATUS_OK) {
    closeDescriptorsFrom(objects, 0);
    return status;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    const ReceivedObject& object = objects[i];
    ParcelObject adopted;
    adopted.offset = object.offset;
    if (object.flat.type == kTypeFd) {
      adopted.kind = ParcelObject::Kind::kFd;
      adopted.fd = static_cast<int32_t>(static_cast<uint32_t>(object.flat.value));
      if (adopted.fd < 0) status = STATUS_BAD_VALUE;
    } else if (object.flat.type == kTypeBinder) {
      if (object.flat.value == 0) continue;  // a null binder written as an object
      adopted.binder = nodes_.lookup(object.flat.value, object.flat.cookie);
      if (adopted.binder == nullptr) status = STATUS_BAD_VALUE;
    } else {  // kTypeHandle
      bool dead = false;
      adopted.binder =
          handles_.proxyFor(connection_, static_cast<uint32_t>(object.flat.value), &dead);
      if (adopted.binder == nullptr) status = STATUS_NO_MEMORY;
      if (adopted.binder != nullptr && dead) markProxyDead(adopted.binder);
    }
    if (status != STATUS_OK) {
      closeDescriptorsFrom(objects, i);
      return status;
    }
    status = parcelAdoptObject(parcel, adopted);
    if (status != STATUS_OK) {
      closeDescriptorsFrom(objects, i + 1);
      return status;
    }
  }
  return STATUS_OK;
}

}  // namespace binder_host::driver
