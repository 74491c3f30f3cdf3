// Operation numbers inside fuzzer inputs, shared by the harnesses that read them and the corpus
// generator that writes seeds. Each harness's header comment gives the rest of its layout.
#pragma once

#include <cstdint>

namespace fuzz {

// parcel_read_fuzzer: one u8 per read, some followed by an argument.
enum class ParcelRead : uint8_t {
  kBool,
  kByte,
  kChar,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kFloat,
  kDouble,
  kString,  // u8 flag: the allocator refuses (so for every read below that takes a flag)
  kStrongBinder,
  kFileDescriptor,
  kStatusHeader,
  kBoolArray,        // u8 flag
  kByteArray,        // u8 flag
  kCharArray,        // u8 flag
  kInt32Array,       // u8 flag
  kUint32Array,      // u8 flag
  kInt64Array,       // u8 flag
  kUint64Array,      // u8 flag
  kFloatArray,       // u8 flag
  kDoubleArray,      // u8 flag
  kStringArray,      // u8 flag
  kParcelableArray,  // u8 flag; each element an int32
  kSetPosition,      // i32 position
  kCount,
};

// proxy_fuzzer, ISecureCamera proxy: one u8 per call, then its arguments.
enum class CameraCall : uint8_t {
  kInitCameraHal,
  kStartCamera,   // i32 value, u8 length + bytes, u8 handle shape (bit 7 present, bits 0-1 fds,
                  // bits 2-4 ints, then that many i32)
  kInitCameraTa,  // i32 value, u8 length + bytes, u8 callback (0 none, 1 local, 2 proxy)
  kEndCamera,
  kSendData,  // i32 value, u8 length + bytes
  kGetData,   // i32 value, u16 buffer size
  kVersion,
  kHash,
  kCount,
};

// proxy_fuzzer, IInfoCallback proxy.
enum class CallbackCall : uint8_t {
  kOnReceiveCameraInfo,  // i32 first, i32 second, u8 length + bytes
  kVersion,
  kHash,
  kCount,
};

// dispatcher_fuzzer: the code picks, indices into its table of codes.
enum class DispatchCode : uint8_t {
  kInitCameraHal,  // 1
  kStartCamera,    // 2
  kInitCameraTa,   // 3
  kEndCamera,      // 4
  kSendData,       // 5
  kGetData,        // 6
  kSeven,          // 7: one past the last operation
  kZero,           // 0
  kVersion,        // 0xFFFFFF
  kHash,           // 0xFFFFFE
  kPing,           // '_PNG'
  kDump,           // '_DMP'
  kShellCommand,   // '_CMD'
  kInterface,      // '_NTF'
  kCount,
};

// session_fuzzer: one u8 per step of the hostile peer, then its fields.
enum class SessionStep : uint8_t {
  kOpenChannel,   // nothing more; at most 4 channels
  kCall,          // u8 code pick (index into its table, or a raw u32 after an index past it),
                  // target pick (u8: 0 root, 0xff raw u32, else a known object), u8 token flag,
                  // u16 length + data, u8 object count (0-4) with each object's fields, u8
                  // channel pick
  kOneway,        // as kCall, on the control socket with FLAG_ONEWAY and without channel pick
  kRelease,       // target pick, u8 count received, u8 count sent back
  kChannelLimit,  // u8 limit
  kRawBytes,      // u8 socket pick (0: control), u32-prefixed bytes, u8 descriptors (0-3)
  kCount,
};

// driver_returns_fuzzer: one u8 per return of a read, then its fields.
enum class DriverReturn : uint8_t {
  kPlain,        // u8 pick from the returns without buffer or reference (BR_NOOP ... BR_ERROR
                 // with an i32, BR_CLEAR_DEATH_NOTIFICATION_DONE with a u8 cookie)
  kNodeRef,      // u8 pick (BR_INCREFS, BR_ACQUIRE, BR_RELEASE, BR_DECREFS), u8 node (past the
                 // nodes: no node)
  kDeadBinder,   // u8 cookie
  kTransaction,  // u8 pick (BR_TRANSACTION, BR_TRANSACTION_SEC_CTX, BR_REPLY), u8 node, u32 code,
                 // u8 flags, u16 sender pid, u16 sender uid, u16 length + data, u8 offset count
                 // (0-7) with a u16 offset each; the buffer is placed in the mapping
  kRawTransaction,  // u8 pick as kTransaction, u8 flags, then data and offsets each as u8 where
                    // (0: in the scratch bytes at a u16 offset, 1: a raw u64, 2: null) and a u32
                    // size
  kUnknown,         // u32 code, then the payload its size field announces
  kTorn,            // u8 length (0-3) and the bytes: ends the read in the middle of a code
  kEndRead,
  kCount,
};

// driver_buffers_fuzzer: how the buffer is handed over.
enum class BufferDelivery : uint8_t {
  kReply,           // the reply of a two-way call
  kIncoming,        // a two-way transaction to a node (u8 node; past the nodes: no node)
  kIncomingOneway,  // the same, one-way
  kStatusReply,     // the reply of a two-way call, flagged as a status code
  kCount,
};

// driver_buffers_fuzzer: where each entry of the offset table points.
enum class OffsetPick : uint8_t {
  kNext,   // the first aligned place after the previous object
  kDelta,  // the previous entry plus an i8
  kRaw,    // a raw u64
  kCount,
};

// driver_buffers_fuzzer: what is written at an entry's offset (when a whole object fits there).
enum class ObjectPatch : uint8_t {
  kKeep,        // the data's own bytes
  kFd,          // an FD object (the stage installs its descriptor)
  kHandle,      // a HANDLE object, u8 handle
  kNode,        // a BINDER object naming node u8 (past the nodes: a key of no node)
  kNullBinder,  // a BINDER object with value 0
  kOtherType,   // u8 pick of the types this process refuses (weak binder and handle, fd array,
                // pointer) or a raw u32
  kCount,
};

}  // namespace fuzz
