/*
 * Speaks the binder protocol directly through ioctls on a private descriptor and mapping. Commands
 * gather in a CommandBuffer, talk() passes them to the driver and collects returns, and
 * readReturn() splits those returns for the loops in call() and serve(). Both loops copy a message
 * out of the mapping before its buffer is freed, and both let acknowledge() deal with reference
 * traffic. The service manager helpers at the end are ordinary calls to handle 0. open() must
 * succeed before anything else is used.
 */
#include "raw_peer.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/return_reader.h"
#include "seam/interface_token.h"
#include "seam/parcel_internal.h"

namespace driver_test {

using namespace binder_host::driver;

// The lowest byte goes first whatever the host's byte order: 0x0c is appended as 0c 00 00 00.
void RawPayload::putU32(uint32_t value) {
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void RawPayload::putObject(const FlatObject& object) {
  // The offset is taken before the bytes are appended, so it names the object's first byte. No
  // padding is added, so a test can place an object at an unaligned offset.
  offsets.push_back(data.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&object);
  data.insert(data.end(), bytes, bytes + sizeof(object));
}

// Records no offset, so a flat object appended this way travels as plain bytes that the driver
// does not translate.
void RawPayload::putBytes(const std::vector<uint8_t>& bytes) {
  data.insert(data.end(), bytes.begin(), bytes.end());
}

// Also cleans up after an open() that failed halfway: each member keeps its empty value until its
// step succeeds.
RawPeer::~RawPeer() {
  if (map_ != nullptr) munmap(map_, mapSize_);
  if (fd_ >= 0) close(fd_);
}

bool RawPeer::open(const std::string& device) {
  fd_ = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return false;
  int32_t version = 0;
  if (ioctl(fd_, kIoctlVersion, &version) != 0 || version != kProtocolVersion) return false;
  mapSize_ = 256 * 1024;
  // The mapping is read-only because the driver fills it itself and refuses a writable one. The
  // buffer addresses in received transactions point into it.
  map_ = mmap(nullptr, mapSize_, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd_, 0);
  if (map_ == MAP_FAILED) {
    // MAP_FAILED is not null, so without this reset the destructor would try to unmap it.
    map_ = nullptr;
    return false;
  }
  // With a maximum of zero the driver does not ask this process to start more looper threads.
  uint32_t threads = 0;
  return ioctl(fd_, kIoctlSetMaxThreads, &threads) == 0;
}

// With a null `in` the read size stays 0, so the ioctl only writes and does not wait for incoming
// work.
bool RawPeer::talk(CommandBuffer* out, std::vector<uint8_t>* in) {
  WriteRead wr{};
  wr.writeBuffer = reinterpret_cast<uint64_t>(out->data());
  wr.writeSize = out->size();
  if (in != nullptr) {
    in->assign(512, 0);
    wr.readBuffer = reinterpret_cast<uint64_t>(in->data());
    wr.readSize = in->size();
  }
  int rc;
  do {
    // An interrupted ioctl is repeated with the same struct: its consumed counts make the driver
    // go on after the commands it already took.
    rc = ioctl(fd_, kIoctlWriteRead, &wr);
  } while (rc < 0 && errno == EINTR);
  // Done on failure too, so commands the driver has taken are not sent twice and the rest stay
  // queued for the next talk().
  out->consume(static_cast<size_t>(wr.writeConsumed));
  if (in != nullptr) in->resize(static_cast<size_t>(wr.readConsumed));
  return rc == 0;
}

// `tr` keeps its addresses into the mapping, which go stale once the buffer is freed; later code
// must use the copies in `data` and `offsets`.
void RawPeer::copyMessage(const TransactionData& tr, RawMessage* message) const {
  message->tr = tr;
  const auto* data = reinterpret_cast<const uint8_t*>(tr.dataBuffer);
  message->data.assign(data, data + tr.dataSize);
  message->offsets.resize(tr.offsetsSize / sizeof(uint64_t));
  if (!message->offsets.empty()) {
    std::memcpy(message->offsets.data(), reinterpret_cast<const void*>(tr.offsetsBuffer),
                message->offsets.size() * sizeof(uint64_t));
  }
}

// Answers the reference returns a peer gets; true if `r` was one of them.
static bool acknowledge(const Return& r, CommandBuffer* out) {
  // The driver matches a done command to its node by pointer and cookie, so both are echoed
  // unchanged. The answer is only queued here and leaves with the caller's next talk().
  PtrCookie pc{};
  if (r.code == kBrIncRefs && r.as(&pc)) {
    out->nodeDone(kBcIncRefsDone, pc.ptr, pc.cookie);
    return true;
  }
  if (r.code == kBrAcquire && r.as(&pc)) {
    out->nodeDone(kBcAcquireDone, pc.ptr, pc.cookie);
    return true;
  }
  return r.code == kBrRelease || r.code == kBrDecRefs || r.code == kBrNoop ||
         r.code == kBrTransactionComplete || r.code == kBrSpawnLooper;
}

uint32_t RawPeer::call(uint32_t handle, uint32_t code, const RawPayload& payload, RawMessage* reply,
                       uint32_t flags) {
  TransactionData tr{};
  tr.target = handle;
  tr.code = code;
  tr.flags = flags;
  tr.dataSize = payload.data.size();
  tr.offsetsSize = payload.offsets.size() * sizeof(uint64_t);
  // Only addresses are passed, so `payload` must stay alive until the driver has copied it during
  // the first talk().
  tr.dataBuffer = reinterpret_cast<uint64_t>(payload.data.data());
  tr.offsetsBuffer = reinterpret_cast<uint64_t>(payload.offsets.data());
  CommandBuffer out;
  out.transaction(kBcTransaction, tr);
  std::vector<uint8_t> in;
  // The first round sends the transaction; later rounds carry only acknowledgements and wait for
  // the result.
  for (;;) {
    if (!talk(&out, &in)) return kBrError;
    size_t pos = 0;
    Return r;
    while (readReturn(in.data(), in.size(), &pos, &r) == ReadResult::kReturn) {
      if (acknowledge(r, &out)) continue;
      if (r.code == kBrReply) {
        TransactionData got{};
        r.as(&got);
        copyMessage(got, reply);
        // Handles it got stay valid after the buffer goes (for the life of the peer).
        for (uint64_t offset : reply->offsets) {
          FlatObject flat{};
          if (offset + sizeof(flat) > reply->data.size()) continue;
          std::memcpy(&flat, reply->data.data() + offset, sizeof(flat));
          if (flat.type == kTypeHandle)
            out.handleRef(kBcAcquire, static_cast<uint32_t>(flat.value));
        }
        // Queued after the acquires above, because freeing the buffer drops the references it
        // holds and commands are handled in order.
        out.freeBuffer(got.dataBuffer);
        talk(&out, nullptr);
        return kBrReply;
      }
      if (r.code == kBrDeadReply || r.code == kBrFailedReply || r.code == kBrError) {
        // `out` is local, so acknowledgements queued in this round would be lost without this last
        // write.
        talk(&out, nullptr);
        return r.code;
      }
    }
  }
}

void RawPeer::serve(const Answer& answer) {
  CommandBuffer out;
  out.plain(kBcEnterLooper);
  std::vector<uint8_t> in;
  bool more = true;
  while (more) {
    if (!talk(&out, &in)) return;
    size_t pos = 0;
    Return r;
    while (readReturn(in.data(), in.size(), &pos, &r) == ReadResult::kReturn) {
      if (acknowledge(r, &out)) continue;
      if (r.code != kBrTransaction) continue;
      TransactionData got{};
      r.as(&got);
      RawMessage request;
      copyMessage(got, &request);
      out.freeBuffer(got.dataBuffer);
      RawPayload reply;
      uint32_t flags = 0;
      more = answer(request, &reply, &flags);
      // A one-way sender waits for nothing, so whatever `answer` put in the reply is dropped.
      if ((got.flags & kTfOneWay) != 0) continue;
      TransactionData tr{};
      tr.flags = flags;
      tr.dataSize = reply.data.size();
      tr.offsetsSize = reply.offsets.size() * sizeof(uint64_t);
      tr.dataBuffer = reinterpret_cast<uint64_t>(reply.data.data());
      tr.offsetsBuffer = reinterpret_cast<uint64_t>(reply.offsets.data());
      out.transaction(kBcReply, tr);
      talk(&out, nullptr);  // the reply's buffers live only in this scope
    }
  }
  out.plain(kBcExitLooper);
  talk(&out, nullptr);
}

int32_t RawPeer::statusOf(const RawMessage& reply) {
  // Both the flag and the exact size count: a normal reply that happens to hold 4 bytes yields 0.
  if ((reply.tr.flags & kTfStatusCode) == 0 || reply.data.size() != 4) return 0;
  int32_t status = 0;
  std::memcpy(&status, reply.data.data(), 4);
  return status;
}

static RawPayload serviceManagerRequest(const std::string& name) {
  ndk::ScopedAParcel parcel(AParcel_create());
  binder_host::writeInterfaceToken(parcel.get(), "android.os.IServiceManager");
  AParcel_writeString(parcel.get(), name.data(), static_cast<int32_t>(name.size()));
  RawPayload payload;
  payload.data = binder_host::parcelData(parcel.get());
  return payload;
}

uint32_t rawCheckService(RawPeer* peer, const std::string& name) {
  RawMessage reply;
  if (peer->call(0, 2, serviceManagerRequest(name), &reply) != kBrReply) return 0;
  // int32 status, then the binder's flat object at offset 4.
  if (reply.offsets.size() != 1 || reply.offsets[0] != 4 || reply.data.size() < 28) return 0;
  // The 28 bytes required above are 4 of status and 24 of flat object, so this copy stays inside
  // the data.
  FlatObject flat{};
  std::memcpy(&flat, reply.data.data() + 4, sizeof(flat));
  if (flat.type != kTypeHandle) return 0;
  return static_cast<uint32_t>(flat.value);
}

bool rawAddService(RawPeer* peer, const std::string& name, uint64_t ptr, uint64_t cookie) {
  RawPayload payload = serviceManagerRequest(name);
  // `ptr` and `cookie` need not be real addresses: the driver does not follow them, it only hands
  // them back in later returns.
  payload.putObject(FlatObject{kTypeBinder, kLocalNodeFlags, ptr, cookie});
  payload.putU32(0x0c);  // stability: system
  payload.putU32(0);     // allowIsolated
  payload.putU32(8);     // dumpPriority
  RawMessage reply;
  // statusOf() also gives 0 for a reply without a status code, so the reply's own leading status
  // is looked at as well.
  return peer->call(0, 3, payload, &reply) == kBrReply && RawPeer::statusOf(reply) == 0 &&
         reply.data.size() >= 4 && reply.data[0] == 0;
}

}  // namespace driver_test
