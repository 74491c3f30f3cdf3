// The kernel binder driver's user interface, protocol version 8 (64-bit): ioctl numbers, the
// commands a process writes (BC_*), the returns it reads (BR_*), object types and the layouts of
// the structures they carry. Everything is little-endian with 64-bit pointers.
//
// Every command and return code encodes the size of its payload in the ioctl size field
// (bits 16..29), so a reader can step over codes it does not know.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binder_host::driver {

constexpr int32_t kProtocolVersion = 8;

// Encodes an ioctl-style number: direction (bits 30..31), size (16..29), type (8..15), nr (0..7).
constexpr uint32_t ioc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
  return (dir << 30) | (size << 16) | (type << 8) | nr;
}
constexpr uint32_t kIocNone = 0, kIocWrite = 1, kIocRead = 2;

// The payload size a command or return code announces.
constexpr size_t payloadSize(uint32_t code) {
  return (code >> 16) & 0x3fff;
}

// --- structures ---------------------------------------------------------------------------

struct WriteRead {  // BINDER_WRITE_READ
  uint64_t writeSize;
  uint64_t writeConsumed;
  uint64_t writeBuffer;
  uint64_t readSize;
  uint64_t readConsumed;
  uint64_t readBuffer;
};
static_assert(sizeof(WriteRead) == 48);

struct FlatObject {  // flat_binder_object and binder_fd_object
  uint32_t type;
  uint32_t flags;
  uint64_t value;  // binder pointer, handle (low 32 bits) or fd (low 32 bits)
  uint64_t cookie;
};
static_assert(sizeof(FlatObject) == 24);

struct TransactionData {  // binder_transaction_data
  uint64_t target;        // handle when sending, node pointer when receiving
  uint64_t cookie;
  uint32_t code;
  uint32_t flags;
  int32_t senderPid;
  uint32_t senderEuid;
  uint64_t dataSize;
  uint64_t offsetsSize;
  uint64_t dataBuffer;
  uint64_t offsetsBuffer;
};
static_assert(sizeof(TransactionData) == 64);
static_assert(offsetof(TransactionData, code) == 16);
static_assert(offsetof(TransactionData, senderPid) == 24);
static_assert(offsetof(TransactionData, dataSize) == 32);
static_assert(offsetof(TransactionData, dataBuffer) == 48);

struct PtrCookie {  // binder_ptr_cookie
  uint64_t ptr;
  uint64_t cookie;
};
static_assert(sizeof(PtrCookie) == 16);

struct NodeInfoForRef {  // binder_node_info_for_ref
  uint32_t handle;
  uint32_t strongCount;
  uint32_t weakCount;
  uint32_t reserved[3];
};
static_assert(sizeof(NodeInfoForRef) == 24);

// binder_handle_cookie is packed: u32 handle then u64 cookie, 12 bytes.
constexpr size_t kHandleCookieSize = 12;

// --- ioctls ---------------------------------------------------------------------------------

constexpr uint32_t kIoctlWriteRead = ioc(kIocRead | kIocWrite, 'b', 1, sizeof(WriteRead));
constexpr uint32_t kIoctlSetMaxThreads = ioc(kIocWrite, 'b', 5, 4);
constexpr uint32_t kIoctlSetContextMgr = ioc(kIocWrite, 'b', 7, 4);
constexpr uint32_t kIoctlThreadExit = ioc(kIocWrite, 'b', 8, 4);
constexpr uint32_t kIoctlVersion = ioc(kIocRead | kIocWrite, 'b', 9, 4);
constexpr uint32_t kIoctlSetContextMgrExt = ioc(kIocWrite, 'b', 13, sizeof(FlatObject));
// The reference counts of the node behind a handle; only the context manager may ask.
constexpr uint32_t kIoctlNodeInfoForRef =
    ioc(kIocRead | kIocWrite, 'b', 12, sizeof(NodeInfoForRef));
static_assert(kIoctlWriteRead == 0xc0306201);
static_assert(kIoctlSetMaxThreads == 0x40046205);
static_assert(kIoctlThreadExit == 0x40046208);
static_assert(kIoctlVersion == 0xc0046209);
static_assert(kIoctlSetContextMgrExt == 0x4018620d);
static_assert(kIoctlNodeInfoForRef == 0xc018620c);

// --- object types and flags ---------------------------------------------------------------------

constexpr uint32_t packType(char a, char b, char c, uint8_t d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | d;
}
constexpr uint32_t kTypeBinder = packType('s', 'b', '*', 0x85);
constexpr uint32_t kTypeWeakBinder = packType('w', 'b', '*', 0x85);
constexpr uint32_t kTypeHandle = packType('s', 'h', '*', 0x85);
constexpr uint32_t kTypeWeakHandle = packType('w', 'h', '*', 0x85);
constexpr uint32_t kTypeFd = packType('f', 'd', '*', 0x85);
constexpr uint32_t kTypeFdArray = packType('f', 'd', 'a', 0x85);
constexpr uint32_t kTypePtr = packType('p', 't', '*', 0x85);
static_assert(kTypeBinder == 0x73622a85 && kTypeHandle == 0x73682a85 && kTypeFd == 0x66642a85);

constexpr uint32_t kFlatPriorityMask = 0xff;
constexpr uint32_t kFlatAcceptsFds = 0x100;
// The node's minimum scheduling policy (SCHED_OTHER 0, FIFO 1, RR 2) in bits 9-10 beside its
// minimum priority, and whether a real-time caller's policy carries over: bits that Android's
// kernels read, and the mainline driver (which applies the priority bits as a minimum nice value
// from 0 up) ignores.
constexpr uint32_t kFlatSchedPolicyShift = 9;
constexpr uint32_t kFlatSchedPolicyMask = 3u << kFlatSchedPolicyShift;
constexpr uint32_t kFlatInheritRt = 0x800;
// Transactions to the node carry the sender's security context (BR_TRANSACTION_SEC_CTX).
constexpr uint32_t kFlatTxnSecurityCtx = 0x1000;
// Flags of the nodes this process publishes: lowest scheduling priority accepted, and fds.
constexpr uint32_t kLocalNodeFlags = 0x7f | kFlatAcceptsFds;

constexpr uint32_t kTfOneWay = 0x01;
constexpr uint32_t kTfRootObject = 0x04;
constexpr uint32_t kTfStatusCode = 0x08;
constexpr uint32_t kTfAcceptFds = 0x10;
constexpr uint32_t kTfClearBuf = 0x20;

// --- commands (BC_*) ------------------------------------------------------------------------

constexpr uint32_t bc(uint32_t nr, uint32_t size) {
  return ioc(size == 0 ? kIocNone : kIocWrite, 'c', nr, size);
}
constexpr uint32_t kBcTransaction = bc(0, sizeof(TransactionData));
constexpr uint32_t kBcReply = bc(1, sizeof(TransactionData));
constexpr uint32_t kBcFreeBuffer = bc(3, 8);
constexpr uint32_t kBcIncRefs = bc(4, 4);
constexpr uint32_t kBcAcquire = bc(5, 4);
constexpr uint32_t kBcRelease = bc(6, 4);
constexpr uint32_t kBcDecRefs = bc(7, 4);
constexpr uint32_t kBcIncRefsDone = bc(8, sizeof(PtrCookie));
constexpr uint32_t kBcAcquireDone = bc(9, sizeof(PtrCookie));
constexpr uint32_t kBcRegisterLooper = bc(11, 0);
constexpr uint32_t kBcEnterLooper = bc(12, 0);
constexpr uint32_t kBcExitLooper = bc(13, 0);
constexpr uint32_t kBcRequestDeathNotification = bc(14, kHandleCookieSize);
constexpr uint32_t kBcClearDeathNotification = bc(15, kHandleCookieSize);
constexpr uint32_t kBcDeadBinderDone = bc(16, 8);
static_assert(kBcTransaction == 0x40406300 && kBcReply == 0x40406301);
static_assert(kBcFreeBuffer == 0x40086303 && kBcAcquire == 0x40046305);
static_assert(kBcIncRefsDone == 0x40106308 && kBcAcquireDone == 0x40106309);
static_assert(kBcRegisterLooper == 0x630b && kBcEnterLooper == 0x630c);
static_assert(kBcRequestDeathNotification == 0x400c630e && kBcDeadBinderDone == 0x40086310);

// --- returns (BR_*) ---------------------------------------------------------------------------

constexpr uint32_t br(uint32_t nr, uint32_t size) {
  return ioc(size == 0 ? kIocNone : kIocRead, 'r', nr, size);
}
constexpr uint32_t kBrError = br(0, 4);
constexpr uint32_t kBrOk = br(1, 0);
constexpr uint32_t kBrTransaction = br(2, sizeof(TransactionData));
constexpr uint32_t kBrTransactionSecCtx = br(2, sizeof(TransactionData) + 8);
constexpr uint32_t kBrReply = br(3, sizeof(TransactionData));
constexpr uint32_t kBrDeadReply = br(5, 0);
constexpr uint32_t kBrTransactionComplete = br(6, 0);
constexpr uint32_t kBrIncRefs = br(7, sizeof(PtrCookie));
constexpr uint32_t kBrAcquire = br(8, sizeof(PtrCookie));
constexpr uint32_t kBrRelease = br(9, sizeof(PtrCookie));
constexpr uint32_t kBrDecRefs = br(10, sizeof(PtrCookie));
constexpr uint32_t kBrNoop = br(12, 0);
constexpr uint32_t kBrSpawnLooper = br(13, 0);
constexpr uint32_t kBrDeadBinder = br(15, 8);
constexpr uint32_t kBrClearDeathNotificationDone = br(16, 8);
constexpr uint32_t kBrFailedReply = br(17, 0);
constexpr uint32_t kBrFrozenReply = br(18, 0);
constexpr uint32_t kBrOnewaySpamSuspect = br(19, 0);
constexpr uint32_t kBrTransactionPendingFrozen = br(20, 0);
static_assert(kBrError == 0x80047200 && kBrTransaction == 0x80407202);
static_assert(kBrTransactionSecCtx == 0x80487202 && kBrReply == 0x80407203);
static_assert(kBrDeadReply == 0x7205 && kBrTransactionComplete == 0x7206);
static_assert(kBrIncRefs == 0x80107207 && kBrDecRefs == 0x8010720a && kBrNoop == 0x720c);
static_assert(kBrSpawnLooper == 0x720d && kBrDeadBinder == 0x8008720f);
static_assert(kBrClearDeathNotificationDone == 0x80087210 && kBrFailedReply == 0x7211);

// The largest parcel data a transaction carries, as over sockets: 1 MiB.
constexpr size_t kMaxTransactionData = 1024 * 1024;
// The receive buffer a process maps. The driver lets one-way calls use half of it, so it holds a
// largest one-way call with the most objects it can have (an offset per 24 bytes) and room for
// the driver's bookkeeping; the driver allows at most 4 MiB.
constexpr size_t kReceiveMapSize = 3 * 1024 * 1024;
static_assert(kReceiveMapSize / 2 > kMaxTransactionData + kMaxTransactionData / 24 * 8 + 4096);

}  // namespace binder_host::driver
