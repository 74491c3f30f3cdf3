// A session's parcels on the wire: a parcel's objects become the frame's object table and
// descriptors, and a received frame becomes a parcel again, with proxies for the peer's objects.
#include <android/binder_parcel.h>

#include "parcel_internal.h"
#include "socket/session.h"

namespace binder_host {
namespace socket_transport {

binder_status_t Session::encode(const AParcel& parcel, Encoded* out) {
  const std::vector<uint8_t>& data = parcelData(&parcel);
  const std::vector<ParcelObject>& objects = parcelObjects(&parcel);
  if (data.size() > kMaxDataSize || objects.size() > kMaxObjects) {
    return STATUS_FAILED_TRANSACTION;
  }
  size_t fdCount = 0;
  size_t nextFree = 0;
  for (const ParcelObject& object : objects) {
    if (object.offset % 4 != 0 || object.offset < nextFree ||
        object.offset + kFlatObjectBytes > data.size()) {
      return STATUS_FAILED_TRANSACTION;
    }
    nextFree = object.offset + kFlatObjectBytes;
    if (object.kind == ParcelObject::Kind::kFd) ++fdCount;
  }
  if (fdCount > kMaxFds) return STATUS_FAILED_TRANSACTION;

  out->objectCount = static_cast<uint32_t>(objects.size());
  out->table.resize(objects.size() * kWireObjectSize);
  out->fds.reserve(fdCount);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isAlive()) return STATUS_DEAD_OBJECT;
  for (size_t i = 0; i < objects.size(); ++i) {
    const ParcelObject& object = objects[i];
    WireObject wire;
    wire.offset = static_cast<uint32_t>(object.offset);
    if (object.kind == ParcelObject::Kind::kFd) {
      wire.kind = ObjectKind::kFd;
      wire.id = out->fds.size();
      out->fds.push_back(object.fd);
    } else {
      std::shared_ptr<Connection> owner;
      ObjectId id = 0;
      if (proxyTarget(object.binder, &owner, &id) && owner.get() == this) {
        wire.kind = ObjectKind::kReceiverBinder;
        wire.id = id;
        out->sentBack.push_back(id);
      } else {
        wire.kind = ObjectKind::kSenderBinder;
        wire.id = exports_.send(object.binder);
      }
    }
    encodeObject(wire, out->table.data() + i * kWireObjectSize);
  }
  return STATUS_OK;
}

void Session::attachParcel(const AParcel& parcel, const Encoded& encoded, OutgoingFrame* frame) {
  const std::vector<uint8_t>& data = parcelData(&parcel);
  frame->header.dataSize = static_cast<uint32_t>(data.size());
  frame->header.objectCount = encoded.objectCount;
  frame->header.fdCount = static_cast<uint32_t>(encoded.fds.size());
  frame->data = data.data();
  frame->table = encoded.table.data();
  frame->fds = encoded.fds.data();
}

void Session::noteSent(const Encoded& encoded) {
  if (encoded.sentBack.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t id : encoded.sentBack) proxies_.noteSentBack(id);
}

bool Session::decode(ReceivedFrame& frame, AParcel* parcel) {
  // A large frame's data is handed over as it is; a small one is copied out of the buffer.
  binder_status_t status = frame.ownedData.empty()
                               ? parcelSetData(parcel, frame.data, frame.header.dataSize)
                               : parcelAdoptData(parcel, &frame.ownedData);
  if (status != STATUS_OK) {
    end("out of memory");
    return false;
  }
  for (const WireObject& wire : frame.objects) {
    ParcelObject object;
    object.offset = wire.offset;
    if (wire.kind == ObjectKind::kFd) {
      object.kind = ParcelObject::Kind::kFd;
      object.fd = frame.fds.release(static_cast<size_t>(wire.id));
    } else {
      object.kind = ParcelObject::Kind::kBinder;
      std::vector<AIBinder*> toRelease;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isAlive()) return false;
        if (wire.kind == ObjectKind::kSenderBinder) {
          object.binder = proxies_.receive(
              wire.id, [this, &wire] { return newProxy(shared_from_this(), wire.id); });
        } else {
          object.binder = exports_.takeBack(wire.id, &toRelease);
        }
      }
      releaseAll(toRelease);
      if (object.binder == nullptr) {
        if (wire.kind == ObjectKind::kReceiverBinder) {
          violation("reference to an object the peer was never given", "");
        } else {
          end("out of memory");
        }
        return false;
      }
    }
    if (parcelAdoptObject(parcel, object) != STATUS_OK) {
      violation("an object that does not match its place in the data", "");
      return false;
    }
  }
  return true;
}

AIBinder* Session::findTarget(uint64_t id) {
  AIBinder* binder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    binder = exports_.find(id);
    if (binder != nullptr) AIBinder_incStrong(binder);
  }
  if (binder == nullptr) violation("transaction for an object the peer was never given", "");
  return binder;
}

}  // namespace socket_transport
}  // namespace binder_host
