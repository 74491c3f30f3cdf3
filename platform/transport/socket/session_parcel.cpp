// A session's parcels on the wire: a parcel's objects become the frame's object table and
// descriptors, and a received frame becomes a parcel again, with proxies for the peer's objects.
#include <android/binder_parcel.h>

#include "seam/parcel_internal.h"
#include "socket/session.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Parcels with at least this much data travel through the peer's receive region when it has
// room: one copy there instead of two through the socket. Measured with bench/run.sh, a shared
// frame costs no more than a socket frame already at 16 KiB (see docs/transport.md), and below
// that the socket's copies are too small to matter.
constexpr size_t kSharedDataThreshold = 16384;

}  // namespace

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
  if (data.size() >= kSharedDataThreshold) out->region = sendRegion_;
  return STATUS_OK;
}

void Session::attachParcel(const AParcel& parcel, Encoded* encoded, OutgoingFrame* frame) {
  const uint8_t* bytes = parcelBytes(&parcel);
  size_t size = parcelSize(&parcel);
  frame->header.dataSize = static_cast<uint32_t>(size);
  frame->header.objectCount = encoded->objectCount;
  frame->header.fdCount = static_cast<uint32_t>(encoded->fds.size());
  frame->data = bytes;
  frame->table = encoded->table.data();
  frame->fds = encoded->fds.data();
  uint32_t offset = 0;
  // The one copy between the processes: straight into memory the peer reads.
  if (encoded->region != nullptr && encoded->region->put(bytes, size, &offset)) {
    encodeRegionRef(offset, encoded->regionRef);
    encoded->placed = true;
    encoded->placeOffset = offset;
    frame->header.type = frame->header.type == FrameType::kReply ? FrameType::kSharedReply
                                                                 : FrameType::kSharedTransaction;
    frame->data = encoded->regionRef;
  } else if (encoded->region != nullptr && encoded->region->broken()) {
    violation("a broken return area in the receive region", "");
  }
}

void Session::returnRegion(uint32_t offset) {
  std::shared_ptr<SendRegion> peerRegion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isAlive()) return;
    peerRegion = sendRegion_;
  }
  // Through the peer's return area when it gave us a region, else with a frame.
  if (peerRegion != nullptr) {
    peerRegion->giveBack(offset);
  } else if (writeControl(bareFrame(FrameType::kRegionReturn, 0, 0, offset)) != IoResult::kOk) {
    end("control socket closed");
  }
}

void Session::unplace(const Encoded& encoded) {
  if (encoded.placed) encoded.region->release(encoded.placeOffset);
}

void Session::noteSent(const Encoded& encoded) {
  if (encoded.sentBack.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t id : encoded.sentBack) proxies_.noteSentBack(id);
}

bool Session::decode(ReceivedFrame& frame, AParcel* parcel) {
  binder_status_t status;
  if (frame.header.sharedData()) {
    // The parcel reads the data where the peer wrote it.
    std::shared_ptr<ReceiveRegion> region;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      region = receiveRegion_;
    }
    if (region == nullptr) {
      violation("shared data without a receive region", "");
      return false;
    }
    bool outOfMemory = false;
    std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
    std::unique_ptr<ParcelDataView> view =
        makeRegionView(std::move(region), frame.regionOffset, frame.header.dataSize,
                       std::weak_ptr<RegionReturns>(self), &outOfMemory);
    if (view == nullptr) {
      if (outOfMemory) {
        end("out of memory");
      } else {
        violation("shared data past the end of the receive region", "");
      }
      return false;
    }
    status = parcelAdoptView(parcel, std::move(view));
  } else if (frame.ownedData.empty()) {
    // A large frame's data is handed over as it is; a small one is copied out of the buffer.
    status = parcelSetData(parcel, frame.data, frame.header.dataSize);
  } else {
    status = parcelAdoptData(parcel, &frame.ownedData);
  }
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
        // After the end only until cleanup(): the last one-way calls are decoded then, and a
        // proxy made for them belongs to a session that is no longer alive, so it is dead.
        if (tablesClosed_) return false;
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
