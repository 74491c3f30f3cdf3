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

}  // namespace fuzz
