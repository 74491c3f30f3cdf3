// Writes the seed corpus of every fuzzer: fuzz_corpus_gen <dir> fills <dir>/<target>/ with one
// file per seed. Seeds are well-formed inputs made with the platform's and the package's own
// writers (requests, replies, handles, status headers), so each fuzzer starts from inputs that
// reach deep into its target and mutates from there.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver_protocol.h"
#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "parcel_recipe.h"
#include "socket/frame.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using fuzz::ByteWriter;
using fuzz::ObjectKind;
using fuzz::ParcelRecipe;

std::string g_root;

void writeSeed(const std::string& target, const std::string& name, const ByteWriter& seed) {
  std::string dir = g_root + "/" + target;
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(dir.c_str());
    std::exit(1);
  }
  std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr ||
      std::fwrite(seed.data().data(), 1, seed.data().size(), file) != seed.data().size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void check(binder_status_t status, const char* what) {
  if (status != STATUS_OK) {
    std::fprintf(stderr, "corpus generator: %s failed with %d\n", what, status);
    std::exit(1);
  }
}

class SeedCallback : public BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    return ndk::ScopedAStatus::ok();
  }
};

ObjectKind classify(AIBinder* binder) {
  const AIBinder_Class* clazz = AIBinder_getClass(binder);
  if (AIBinder_isRemote(binder)) return ObjectKind::kProxy;
  if (clazz != nullptr &&
      std::strcmp(AIBinder_Class_getDescriptor(clazz), IInfoCallback::descriptor) == 0) {
    return ObjectKind::kCallback;
  }
  return ObjectKind::kLocalBinder;
}

// The recipe of a parcel that `fill` writes.
ParcelRecipe recipeOf(const std::function<void(AParcel*)>& fill) {
  ndk::ScopedAParcel parcel(AParcel_create());
  fill(parcel.get());
  return ParcelRecipe::capture(parcel.get(), classify);
}

void writeBytes(AParcel* parcel, const std::vector<uint8_t>& bytes) {
  check(ndk::AParcel_writeVector(parcel, bytes), "byte array");
}

int devNull() {
  return open("/dev/null", O_RDWR | O_CLOEXEC);
}

NativeHandle handleWith(int fds, std::vector<int32_t> ints) {
  NativeHandle handle;
  for (int i = 0; i < fds; ++i) handle.fds.emplace_back(devNull());
  handle.ints = std::move(ints);
  return handle;
}

void writeStatus(AParcel* parcel, AStatus* status) {
  check(AParcel_writeStatusHeader(parcel, status), "status header");
  AStatus_delete(status);
}

// --- parcel_read -------------------------------------------------------------------------------

void parcelReadSeeds() {
  using Op = fuzz::ParcelRead;
  std::shared_ptr<SeedCallback> callback = ndk::SharedRefBase::make<SeedCallback>();
  struct Seed {
    const char* name;
    std::function<void(AParcel*)> fill;
    std::vector<uint8_t> ops;
  };
  auto op = [](Op o) { return static_cast<uint8_t>(o); };
  const char16_t chars[] = {u'a', 0xd83d, 0xde42, 0};
  const int64_t longs[] = {INT64_MIN, -1, 5};
  const double doubles[] = {0.5, -1e300};
  const float floats[] = {1.5f, -0.0f};
  const std::vector<std::string> strings = {"one", "", "three"};
  const std::vector<bool> bools = {true, false, true};
  const std::vector<Seed> seeds = {
      {"scalars",
       [](AParcel* p) {
         check(AParcel_writeBool(p, true), "bool");
         check(AParcel_writeByte(p, -3), "byte");
         check(AParcel_writeChar(p, u'x'), "char");
         check(AParcel_writeInt32(p, -7), "int32");
         check(AParcel_writeUint32(p, 0xfffffff0u), "uint32");
         check(AParcel_writeInt64(p, INT64_MIN), "int64");
         check(AParcel_writeUint64(p, ~0ull), "uint64");
         check(AParcel_writeFloat(p, 3.25f), "float");
         check(AParcel_writeDouble(p, -2.5), "double");
       },
       {op(Op::kBool), op(Op::kByte), op(Op::kChar), op(Op::kInt32), op(Op::kUint32),
        op(Op::kInt64), op(Op::kUint64), op(Op::kFloat), op(Op::kDouble)}},
      {"byte_array",
       [](AParcel* p) {
         writeBytes(p, {1, 2, 3});
       },
       {op(Op::kByteArray), 0}},
      {"null_byte_array",
       [](AParcel* p) { check(AParcel_writeByteArray(p, nullptr, -1), "null array"); },
       {op(Op::kByteArray), 0}},
      {"string",
       [](AParcel* p) {
         check(AParcel_writeString(p, "hi \xc3\xa9\xf0\x9f\x99\x82", 9), "string");
       },
       {op(Op::kString), 0}},
      {"null_string",
       [](AParcel* p) { check(AParcel_writeString(p, nullptr, -1), "null string"); },
       {op(Op::kString), 0}},
      {"binder",
       [&callback](AParcel* p) {
         check(AParcel_writeStrongBinder(p, callback->asBinder().get()), "binder");
       },
       {op(Op::kStrongBinder), op(Op::kStrongBinder)}},
      {"null_binder",
       [](AParcel* p) { check(AParcel_writeStrongBinder(p, nullptr), "binder"); },
       {op(Op::kStrongBinder)}},
      {"fd",
       [](AParcel* p) {
         int fd = devNull();
         check(AParcel_writeParcelFileDescriptor(p, fd), "fd");
         close(fd);
       },
       {op(Op::kFileDescriptor), op(Op::kFileDescriptor)}},
      {"status_ok", [](AParcel* p) { writeStatus(p, AStatus_newOk()); }, {op(Op::kStatusHeader)}},
      {"status_service_specific",
       [](AParcel* p) { writeStatus(p, AStatus_fromServiceSpecificErrorWithMessage(42, "busy")); },
       {op(Op::kStatusHeader), op(Op::kInt32)}},
      {"bool_array",
       [&bools](AParcel* p) {
         check(AParcel_writeBoolArray(p, &bools, 3,
                                      [](const void* data, size_t i) {
                                        return static_cast<const std::vector<bool>*>(data)->at(i);
                                      }),
               "bool array");
       },
       {op(Op::kBoolArray), 0}},
      {"char_array",
       [&chars](AParcel* p) { check(AParcel_writeCharArray(p, chars, 4), "chars"); },
       {op(Op::kCharArray), 0}},
      {"int32_array",
       [](AParcel* p) {
         const int32_t ints[] = {1, -1, 0x7fffffff};
         check(AParcel_writeInt32Array(p, ints, 3), "int32 array");
       },
       {op(Op::kInt32Array), 0}},
      {"uint32_array",
       [](AParcel* p) {
         const uint32_t ints[] = {1, 0xffffffffu};
         check(AParcel_writeUint32Array(p, ints, 2), "uint32 array");
       },
       {op(Op::kUint32Array), 0}},
      {"int64_array",
       [&longs](AParcel* p) { check(AParcel_writeInt64Array(p, longs, 3), "int64s"); },
       {op(Op::kInt64Array), 0}},
      {"uint64_array",
       [](AParcel* p) {
         const uint64_t longs[] = {0, ~0ull};
         check(AParcel_writeUint64Array(p, longs, 2), "uint64 array");
       },
       {op(Op::kUint64Array), 0}},
      {"float_array",
       [&floats](AParcel* p) { check(AParcel_writeFloatArray(p, floats, 2), "floats"); },
       {op(Op::kFloatArray), 0}},
      {"double_array",
       [&doubles](AParcel* p) { check(AParcel_writeDoubleArray(p, doubles, 2), "doubles"); },
       {op(Op::kDoubleArray), 0}},
      {"string_array",
       [&strings](AParcel* p) {
         check(AParcel_writeStringArray(p, &strings, 3,
                                        [](const void* data, size_t i, int32_t* length) {
                                          const auto& v =
                                              *static_cast<const std::vector<std::string>*>(data);
                                          *length = static_cast<int32_t>(v.at(i).size());
                                          return v.at(i).c_str();
                                        }),
               "string array");
       },
       {op(Op::kStringArray), 0}},
      {"parcelable_array",
       [](AParcel* p) {
         check(AParcel_writeInt32(p, 2), "count");
         check(AParcel_writeInt32(p, 10), "element");
         check(AParcel_writeInt32(p, 20), "element");
       },
       {op(Op::kParcelableArray), 0}},
      {"everything",
       [&callback](AParcel* p) {
         check(AParcel_writeInt32(p, 5), "int32");
         writeBytes(p, {9, 8, 7, 6, 5});
         check(AParcel_writeString(p, "camera", 6), "string");
         check(AParcel_writeStrongBinder(p, callback->asBinder().get()), "binder");
         int fd = devNull();
         check(AParcel_writeParcelFileDescriptor(p, fd), "fd");
         close(fd);
         writeStatus(p, AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "no"));
       },
       {op(Op::kInt32), op(Op::kByteArray), 0, op(Op::kString), 0, op(Op::kStrongBinder),
        op(Op::kFileDescriptor), op(Op::kStatusHeader), op(Op::kSetPosition), 0, 0, 0, 0,
        op(Op::kInt32)}},
  };
  for (const Seed& seed : seeds) {
    ByteWriter out;
    out.u8(0);
    recipeOf(seed.fill).write(out);
    out.bytes(seed.ops);
    writeSeed("parcel_read", seed.name, out);
  }
  // The same bytes through AParcel_unmarshal.
  ByteWriter raw;
  raw.u8(1);
  raw.block(recipeOf([](AParcel* p) {
              check(AParcel_writeInt32(p, 3), "int32");
              check(AParcel_writeString(p, "hi", 2), "string");
              writeBytes(p, {1, 2, 3});
            }).data);
  raw.bytes({op(Op::kInt32), op(Op::kString), 0, op(Op::kByteArray), 0});
  writeSeed("parcel_read", "unmarshal", raw);
}

// --- status_header -----------------------------------------------------------------------------

void statusHeaderSeeds() {
  struct Seed {
    const char* name;
    std::function<AStatus*()> make;
  };
  const std::vector<Seed> seeds = {
      {"ok", [] { return AStatus_newOk(); }},
      {"exception", [] { return AStatus_fromExceptionCode(EX_SECURITY); }},
      {"exception_message",
       [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "camera busy"); }},
      {"service_specific", [] { return AStatus_fromServiceSpecificError(-5); }},
      {"service_specific_message",
       [] { return AStatus_fromServiceSpecificErrorWithMessage(7, "sensor \xe2\x9c\x93"); }},
  };
  for (const Seed& seed : seeds) {
    ByteWriter out;
    out.u8(0);
    recipeOf([&seed](AParcel* p) { writeStatus(p, seed.make()); }).write(out);
    writeSeed("status_header", std::string("read_") + seed.name, out);
  }
  // A reply header (-128 and its size), which reads as no exception.
  ByteWriter reply;
  reply.u8(0);
  recipeOf([](AParcel* p) {
    check(AParcel_writeInt32(p, -128), "reply header");
    check(AParcel_writeInt32(p, 12), "size");
    check(AParcel_writeInt32(p, 0), "skipped");
  }).write(reply);
  writeSeed("status_header", "read_reply_header", reply);
  // Statuses made by each constructor, then written.
  for (uint8_t kind = 0; kind < 6; ++kind) {
    ByteWriter out;
    out.u8(1);
    out.u8(kind);
    out.i32(kind == 1 ? STATUS_DEAD_OBJECT : -3);
    out.string("made by constructor " + std::to_string(kind));
    writeSeed("status_header", "make_" + std::to_string(kind), out);
  }
}

// --- native_handle -----------------------------------------------------------------------------

void nativeHandleSeeds() {
  struct Seed {
    const char* name;
    int fds;
    std::vector<int32_t> ints;
  };
  const std::vector<Seed> seeds = {{"empty", 0, {}},
                                   {"ints_only", 0, {1, 2, 3}},
                                   {"one_fd", 1, {}},
                                   {"fds_and_ints", 3, {-1, 64}}};
  for (const Seed& seed : seeds) {
    NativeHandle handle = handleWith(seed.fds, seed.ints);
    ByteWriter out;
    recipeOf([&handle](AParcel* p) { check(handle.writeToParcel(p), "handle"); }).write(out);
    out.u8(0);
    writeSeed("native_handle", seed.name, out);
  }
}

// --- dispatcher --------------------------------------------------------------------------------

struct Request {
  const char* name;
  bool callbackTarget;
  fuzz::DispatchCode code;
  uint8_t tokenMode;
  std::function<void(AParcel*)> fill;
  uint8_t statusKind = 0;  // 0 ok, 1 service-specific, 2 exception, 3 transaction error
  bool resize = false;
  uint16_t size = 0;
  bool callBack = false;
};

void dispatcherSeeds() {
  using Code = fuzz::DispatchCode;
  std::shared_ptr<SeedCallback> callback = ndk::SharedRefBase::make<SeedCallback>();
  auto none = [](AParcel*) {};
  auto valueAndBytes = [](AParcel* p) {
    check(AParcel_writeInt32(p, 11), "value");
    writeBytes(p, {0xde, 0xad, 0xbe, 0xef});
  };
  auto getData = [](int32_t size) {
    return [size](AParcel* p) {
      check(AParcel_writeInt32(p, 1), "value");
      check(AParcel_writeInt32(p, size), "size");
    };
  };
  std::vector<Request> requests = {
      {"init_camera_hal", false, Code::kInitCameraHal, 0, none},
      {"start_camera_no_handle", false, Code::kStartCamera, 0,
       [&](AParcel* p) {
         valueAndBytes(p);
         check(AParcel_writeInt32(p, 0), "presence");
       }},
      {"start_camera_handle", false, Code::kStartCamera, 0,
       [&](AParcel* p) {
         valueAndBytes(p);
         check(AParcel_writeInt32(p, 1), "presence");
         NativeHandle handle = handleWith(2, {4, 5});
         check(handle.writeToParcel(p), "handle");
       }},
      {"init_camera_ta", false, Code::kInitCameraTa, 0,
       [&](AParcel* p) {
         valueAndBytes(p);
         check(AParcel_writeStrongBinder(p, callback->asBinder().get()), "callback");
       },
       0, false, 0, true},
      {"init_camera_ta_null", false, Code::kInitCameraTa, 0,
       [&](AParcel* p) {
         valueAndBytes(p);
         check(AParcel_writeStrongBinder(p, nullptr), "callback");
       }},
      {"end_camera_error", false, Code::kEndCamera, 0, none, 1},
      {"send_data", false, Code::kSendData, 0, valueAndBytes},
      {"send_data_truncated", false, Code::kSendData, 0,
       [](AParcel* p) { check(AParcel_writeInt32(p, 11), "value"); }},
      {"get_data_empty", false, Code::kGetData, 0, getData(0)},
      {"get_data_shrunk", false, Code::kGetData, 0, getData(16), 0, true, 3},
      {"get_data_limit", false, Code::kGetData, 0, getData(1000000)},
      {"get_data_over_limit", false, Code::kGetData, 0, getData(1000001)},
      {"get_data_negative", false, Code::kGetData, 0, getData(-1)},
      {"get_data_transaction_error", false, Code::kGetData, 0, getData(4), 3},
      {"unknown_code", false, Code::kSeven, 0, none},
      {"code_zero", false, Code::kZero, 0, none},
      {"version", false, Code::kVersion, 0, none},
      {"hash", false, Code::kHash, 0, none},
      {"foreign_token", false, Code::kSendData, 1, valueAndBytes},
      {"ping", false, Code::kPing, 2, none},
      {"interface", false, Code::kInterface, 2, none},
      {"callback_info", true, Code::kInitCameraHal, 0,
       [](AParcel* p) {
         check(AParcel_writeInt32(p, 1), "first");
         check(AParcel_writeInt32(p, 2), "second");
         writeBytes(p, {7, 7, 7});
       }},
      {"callback_info_exception", true, Code::kInitCameraHal, 0,
       [](AParcel* p) {
         check(AParcel_writeInt32(p, 1), "first");
         check(AParcel_writeInt32(p, 2), "second");
         writeBytes(p, {});
       },
       2},
      {"callback_unknown", true, Code::kStartCamera, 0, none},
      {"callback_version", true, Code::kVersion, 0, none},
      {"callback_hash", true, Code::kHash, 0, none},
  };
  for (const Request& request : requests) {
    ByteWriter out;
    out.u8(request.callbackTarget ? 1 : 0);
    out.u8(static_cast<uint8_t>(request.code));
    out.u8(0);  // flags: FLAG_PRIVATE_VENDOR
    out.u8(request.tokenMode);
    out.u8(request.statusKind);
    out.i32(request.statusKind == 3 ? STATUS_BAD_VALUE : 3);
    out.i32(1234);
    out.u8(request.resize ? 1 : 0);
    out.u16(request.size);
    out.u8(request.callBack ? 1 : 0);
    recipeOf(request.fill).write(out);
    writeSeed("dispatcher", request.name, out);
  }
}

// --- proxy -------------------------------------------------------------------------------------

// A scripted answer: the reply a real service would send.
void answer(ByteWriter& script, const std::function<void(AParcel*)>& fill) {
  script.u8(2);
  recipeOf(fill).write(script);
}

void answerInterfaceQuery(ByteWriter& script) {
  script.u8(1);
  ParcelRecipe().write(script);
}

std::function<void(AParcel*)> okResult(int32_t result) {
  return [result](AParcel* p) {
    writeStatus(p, AStatus_newOk());
    check(AParcel_writeInt32(p, result), "result");
  };
}

void proxySeeds() {
  using Call = fuzz::CameraCall;
  auto call = [](ByteWriter& calls, Call c) { calls.u8(static_cast<uint8_t>(c)); };
  auto bytes = [](ByteWriter& calls, const std::vector<uint8_t>& b) {
    calls.u8(static_cast<uint8_t>(b.size()));
    calls.bytes(b);
  };
  {
    // A whole session with every operation answered as a service would.
    ByteWriter calls, script;
    answerInterfaceQuery(script);
    call(calls, Call::kInitCameraHal);
    answer(script, okResult(0));
    call(calls, Call::kStartCamera);
    calls.i32(1);
    bytes(calls, {1, 2});
    calls.u8(0x80 | 2 | (2 << 2));
    calls.i32(10);
    calls.i32(20);
    answer(script, okResult(0));
    call(calls, Call::kInitCameraTa);
    calls.i32(2);
    bytes(calls, {3});
    calls.u8(1);
    answer(script, okResult(0));
    call(calls, Call::kSendData);
    calls.i32(3);
    bytes(calls, {4, 5, 6});
    answer(script, okResult(0));
    call(calls, Call::kGetData);
    calls.i32(4);
    calls.u16(8);
    answer(script, [](AParcel* p) {
      okResult(0)(p);
      writeBytes(p, {1, 2, 3, 4, 5, 6, 7, 8});
    });
    call(calls, Call::kVersion);
    answer(script, okResult(1));
    call(calls, Call::kVersion);
    call(calls, Call::kHash);
    answer(script, [](AParcel* p) {
      writeStatus(p, AStatus_newOk());
      check(AParcel_writeString(p, ISecureCamera::hash.c_str(),
                                static_cast<int32_t>(ISecureCamera::hash.size())),
            "hash");
    });
    call(calls, Call::kHash);
    call(calls, Call::kEndCamera);
    answer(script, okResult(0));
    ByteWriter out;
    out.u8(0);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("proxy", "camera_session", out);
  }
  {
    // Errors: a service-specific status, an exception, a transaction failure, an unknown code.
    ByteWriter calls, script;
    answerInterfaceQuery(script);
    call(calls, Call::kInitCameraHal);
    answer(script, [](AParcel* p) {
      writeStatus(p, AStatus_fromServiceSpecificErrorWithMessage(3, "no sensor"));
    });
    call(calls, Call::kGetData);
    calls.i32(0);
    calls.u16(4);
    answer(script, [](AParcel* p) {
      writeStatus(p, AStatus_fromExceptionCodeWithMessage(EX_SECURITY, "denied"));
    });
    call(calls, Call::kSendData);
    calls.i32(0);
    bytes(calls, {});
    script.u8(0);
    script.u8(0);  // STATUS_DEAD_OBJECT
    call(calls, Call::kEndCamera);
    script.u8(0);
    script.u8(2);  // STATUS_UNKNOWN_TRANSACTION: the default implementation answers
    call(calls, Call::kGetData);
    calls.i32(0);
    calls.u16(4);
    answer(script, [](AParcel* p) {
      okResult(0)(p);
      check(AParcel_writeByteArray(p, nullptr, -1), "null array");
    });
    call(calls, Call::kVersion);
    script.u8(3);  // the peer dies
    ByteWriter out;
    out.u8(0);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("proxy", "camera_errors", out);
  }
  {
    using CCall = fuzz::CallbackCall;
    ByteWriter calls, script;
    answerInterfaceQuery(script);
    calls.u8(static_cast<uint8_t>(CCall::kOnReceiveCameraInfo));
    calls.i32(1);
    calls.i32(2);
    bytes(calls, {9, 9});
    answer(script, [](AParcel* p) { writeStatus(p, AStatus_newOk()); });
    calls.u8(static_cast<uint8_t>(CCall::kOnReceiveCameraInfo));
    calls.i32(3);
    calls.i32(4);
    bytes(calls, {});
    answer(script,
           [](AParcel* p) { writeStatus(p, AStatus_fromExceptionCode(EX_UNSUPPORTED_OPERATION)); });
    calls.u8(static_cast<uint8_t>(CCall::kVersion));
    answer(script, okResult(1));
    calls.u8(static_cast<uint8_t>(CCall::kHash));
    answer(script, [](AParcel* p) {
      writeStatus(p, AStatus_newOk());
      check(AParcel_writeString(p, "-1", 2), "hash");
    });
    calls.u8(static_cast<uint8_t>(CCall::kHash));
    ByteWriter out;
    out.u8(1);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("proxy", "callback_session", out);
  }
}

// --- frame_decoder -----------------------------------------------------------------------------

namespace st = binder_host::socket_transport;

std::vector<uint8_t> frameBytes(const st::FrameHeader& header, const std::vector<uint8_t>& data,
                                const std::vector<st::WireObject>& objects) {
  std::vector<uint8_t> bytes(st::kFrameHeaderSize);
  st::encodeHeader(header, bytes.data());
  bytes.insert(bytes.end(), data.begin(), data.end());
  for (const st::WireObject& object : objects) {
    uint8_t entry[st::kWireObjectSize];
    st::encodeObject(object, entry);
    bytes.insert(bytes.end(), entry, entry + st::kWireObjectSize);
  }
  return bytes;
}

st::FrameHeader header(st::FrameType type, uint32_t code, uint32_t flags, uint32_t dataSize,
                       uint32_t objects, uint32_t fds, uint64_t target) {
  st::FrameHeader h;
  h.type = type;
  h.code = code;
  h.flags = flags;
  h.dataSize = dataSize;
  h.objectCount = objects;
  h.fdCount = fds;
  h.target = target;
  return h;
}

// One data piece of the frame_decoder input.
void piece(ByteWriter& out, const std::vector<uint8_t>& bytes, uint8_t fds, uint8_t event = 0) {
  out.u8(event);
  out.u16(static_cast<uint16_t>(bytes.size()));
  out.u8(fds);
  out.bytes(bytes);
}

void frameSeeds() {
  using T = st::FrameType;
  std::vector<uint8_t> flat(48, 0);
  std::vector<st::WireObject> objects = {{0, st::ObjectKind::kSenderBinder, 5},
                                         {24, st::ObjectKind::kFd, 0}};
  std::vector<uint8_t> transaction =
      frameBytes(header(T::kTransaction, 3, 0x10000000, 48, 2, 1, 7), flat, objects);
  struct Seed {
    const char* name;
    bool exact;
    std::function<void(ByteWriter&)> pieces;
  };
  const std::vector<Seed> seeds = {
      {"hello", true,
       [](ByteWriter& out) {
         piece(out, frameBytes(header(T::kHello, 1, 4, 0, 0, 0, 0), {}, {}), 0);
       }},
      {"welcome_denied", true,
       [](ByteWriter& out) {
         piece(out,
               frameBytes(header(T::kWelcome, static_cast<uint32_t>(STATUS_PERMISSION_DENIED), 0, 0,
                                 0, 0, 0),
                          {}, {}),
               0);
       }},
      {"transaction_with_objects", false,
       [&transaction](ByteWriter& out) { piece(out, transaction, 1); }},
      {"transaction_in_pieces", false,
       [&transaction](ByteWriter& out) {
         piece(out, std::vector<uint8_t>(transaction.begin(), transaction.begin() + 20), 1);
         out.u8(4);  // EINTR
         piece(out, std::vector<uint8_t>(transaction.begin() + 20, transaction.end()), 0);
       }},
      {"reply", false,
       [](ByteWriter& out) {
         piece(out, frameBytes(header(T::kReply, 0, 0, 8, 0, 0, 0), std::vector<uint8_t>(8, 1), {}),
               0);
       }},
      {"control_sequence", true,
       [](ByteWriter& out) {
         piece(out, frameBytes(header(T::kRelease, 2, 1, 0, 0, 0, 9), {}, {}), 0);
         piece(out, frameBytes(header(T::kNewChannel, 0, 0, 0, 0, 1, 0), {}, {}), 1);
         piece(out, frameBytes(header(T::kChannelLimit, 0, 8, 0, 0, 0, 0), {}, {}), 0);
         piece(out,
               frameBytes(header(T::kTransaction, 1, FLAG_ONEWAY, 4, 0, 0, 3),
                          std::vector<uint8_t>(4, 0), {}),
               0);
       }},
      {"descriptors_missing", false,
       [&transaction](ByteWriter& out) { piece(out, transaction, 0); }},
      {"descriptors_truncated", false,
       [&transaction](ByteWriter& out) { piece(out, transaction, 1, 7); }},
  };
  for (const Seed& seed : seeds) {
    ByteWriter out;
    out.u8(seed.exact ? 1 : 0);
    seed.pieces(out);
    writeSeed("frame_decoder", seed.name, out);
  }
}

// --- session -----------------------------------------------------------------------------------

// One kCall step of session_fuzzer: code pick, target pick, token, data, no objects, channel 0.
void sessionCall(ByteWriter& out, uint8_t codePick, uint8_t targetPick,
                 const std::function<void(AParcel*)>& fill) {
  out.u8(static_cast<uint8_t>(fuzz::SessionStep::kCall));
  out.u8(codePick);
  out.u8(targetPick);
  out.u8(1);  // the interface token first
  std::vector<uint8_t> body = recipeOf(fill).data;
  out.u16(static_cast<uint16_t>(body.size()));
  out.bytes(body);
  out.u8(0);  // no objects
  out.u8(0);  // the first channel
}

void sessionSeeds() {
  using Step = fuzz::SessionStep;
  auto none = [](AParcel*) {};
  auto openAndGetRoot = [](ByteWriter& out) {
    out.u8(2 << 2);  // a channel limit of 2, right version, same uid
    out.u8(static_cast<uint8_t>(Step::kOpenChannel));
    out.u8(static_cast<uint8_t>(Step::kCall));
    out.u8(0);  // the root's code
    out.u8(0);  // the root
    out.u8(0);  // no token
    out.u16(0);
    out.u8(0);
    out.u8(0);
  };
  {
    ByteWriter out;
    openAndGetRoot(out);
    sessionCall(out, 1, 1, none);  // InitCameraHal on the service
    sessionCall(out, 5, 1, [](AParcel* p) {
      check(AParcel_writeInt32(p, 3), "value");
      writeBytes(p, {1, 2, 3});
    });
    sessionCall(out, 6, 1, [](AParcel* p) {
      check(AParcel_writeInt32(p, 3), "value");
      check(AParcel_writeInt32(p, 32), "size");
    });
    sessionCall(out, 9, 1, none);  // version
    out.u8(static_cast<uint8_t>(Step::kRelease));
    out.u8(1);
    out.u8(1);
    out.u8(0);
    writeSeed("session", "calls_then_release", out);
  }
  {
    ByteWriter out;
    openAndGetRoot(out);
    out.u8(static_cast<uint8_t>(Step::kOneway));
    out.u8(4);  // EndCamera
    out.u8(1);
    out.u8(1);
    out.u16(0);
    out.u8(0);
    out.u8(static_cast<uint8_t>(Step::kChannelLimit));
    out.u8(8);
    out.u8(static_cast<uint8_t>(Step::kRelease));
    out.u8(1);
    out.u8(5);  // more than was received: the session must end, not underflow
    out.u8(0);
    writeSeed("session", "oneway_and_over_release", out);
  }
  {
    ByteWriter out;
    out.u8(0);
    out.u8(static_cast<uint8_t>(Step::kRawBytes));
    out.u8(0);
    out.block(std::vector<uint8_t>(40, 0xff));
    out.u8(2);
    writeSeed("session", "garbage_after_hello", out);
  }
  {
    ByteWriter out;
    out.u8(1);  // a hello of another protocol version
    writeSeed("session", "wrong_version", out);
    ByteWriter stranger;
    stranger.u8(2);  // a peer of another uid
    writeSeed("session", "stranger", stranger);
  }
}

// --- client_session ----------------------------------------------------------------------------

void clientSessionSeeds() {
  using Call = fuzz::CameraCall;
  auto call = [](ByteWriter& calls, Call c) { calls.u8(static_cast<uint8_t>(c)); };
  auto honest = [](ByteWriter& script) {
    script.u8(1);
    ParcelRecipe().write(script);
  };
  {
    // A whole session answered as a service would: root, descriptor query, then every call.
    ByteWriter calls, script;
    honest(script);  // the root
    honest(script);  // the descriptor query
    call(calls, Call::kInitCameraHal);
    answer(script, okResult(0));
    call(calls, Call::kSendData);
    calls.i32(5);
    calls.u8(3);
    calls.bytes({1, 2, 3});
    answer(script, okResult(9));
    call(calls, Call::kGetData);
    calls.i32(1);
    calls.u16(4);
    answer(script, [](AParcel* p) {
      okResult(0)(p);
      writeBytes(p, {4, 3, 2, 1});
    });
    call(calls, Call::kStartCamera);
    calls.i32(1);
    calls.u8(0);
    calls.u8(0x80 | 2);
    answer(script, okResult(0));
    call(calls, Call::kInitCameraTa);
    calls.i32(1);
    calls.u8(0);
    calls.u8(1);
    answer(script, okResult(0));
    call(calls, Call::kVersion);
    answer(script, okResult(1));
    call(calls, Call::kEndCamera);
    answer(script, [](AParcel* p) {
      writeStatus(p, AStatus_fromServiceSpecificErrorWithMessage(2, "ended"));
    });
    ByteWriter out;
    out.u8(0);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("client_session", "camera_session", out);
  }
  {
    // Replies that carry objects: a descriptor and binders of both sides.
    std::shared_ptr<SeedCallback> callback = ndk::SharedRefBase::make<SeedCallback>();
    ByteWriter calls, script;
    honest(script);
    honest(script);
    call(calls, Call::kInitCameraTa);
    calls.i32(1);
    calls.u8(0);
    calls.u8(1);
    answer(script, [&callback](AParcel* p) {
      okResult(0)(p);
      int fd = devNull();
      check(AParcel_writeParcelFileDescriptor(p, fd), "fd");
      close(fd);
      check(AParcel_writeStrongBinder(p, callback->asBinder().get()), "binder");
    });
    call(calls, Call::kInitCameraHal);
    script.u8(0);
    script.i32(STATUS_DEAD_OBJECT);
    call(calls, Call::kInitCameraHal);
    script.u8(3);  // hang up
    ByteWriter out;
    out.u8(0);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("client_session", "objects_and_failures", out);
  }
  for (uint8_t welcome = 1; welcome < 4; ++welcome) {
    ByteWriter out;
    out.u8(welcome);
    writeSeed("client_session", "welcome_" + std::to_string(welcome), out);
  }
}

// --- the driver transport's readers ---------------------------------------------------------

namespace dp = binder_host::driver;
using fuzz::BufferDelivery;
using fuzz::DriverReturn;
using fuzz::ObjectPatch;
using fuzz::OffsetPick;

// driver_returns: the picks of its tables.
enum PlainPick : uint8_t {
  kNoop,
  kOk,
  kComplete,
  kDeadReply,
  kFailedReply,
  kFrozenReply,
  kSpamSuspect,
  kPendingFrozen,
  kError,
  kClearDone
};
enum NodePick : uint8_t { kIncRefs, kAcquire, kRelease, kDecRefs };
enum TransactionPick : uint8_t { kTransaction, kTransactionSecCtx, kReply };

void ret(ByteWriter& out, DriverReturn kind) {
  out.u8(static_cast<uint8_t>(kind));
}

void plain(ByteWriter& out, PlainPick pick) {
  ret(out, DriverReturn::kPlain);
  out.u8(pick);
  if (pick == kError) out.i32(-22);
  if (pick == kClearDone) out.u8(1);
}

void nodeRef(ByteWriter& out, NodePick pick, uint8_t node) {
  ret(out, DriverReturn::kNodeRef);
  out.u8(pick);
  out.u8(node);
}

void transactionReturn(ByteWriter& out, TransactionPick pick, uint8_t node, uint32_t code,
                       uint8_t flags, const std::vector<uint8_t>& data,
                       const std::vector<uint16_t>& offsets) {
  ret(out, DriverReturn::kTransaction);
  out.u8(pick);
  out.u8(node);
  out.u32(code);
  out.u8(flags);
  out.u16(1234);  // sender pid
  out.u16(1000);  // sender uid
  out.u16(static_cast<uint16_t>(data.size()));
  out.bytes(data);
  out.u8(static_cast<uint8_t>(offsets.size()));
  for (uint16_t offset : offsets) out.u16(offset);
}

std::vector<uint8_t> flatBytes(uint32_t type, uint64_t value) {
  dp::FlatObject flat{type, 0, value, 0};
  std::vector<uint8_t> out(sizeof(flat));
  std::memcpy(out.data(), &flat, sizeof(flat));
  return out;
}

std::vector<uint8_t> int32Bytes(int32_t value) {
  std::vector<uint8_t> out(sizeof(value));
  std::memcpy(out.data(), &value, sizeof(value));
  return out;
}

// u8 setup (nodes, one-way, handle) and the scratch bytes.
ByteWriter returnsSeed(uint8_t nodes, bool oneway, const std::vector<uint8_t>& scratch = {}) {
  ByteWriter out;
  out.u8(static_cast<uint8_t>(nodes | (oneway ? 4 : 0) | (1 << 3)));
  out.u16(static_cast<uint16_t>(scratch.size()));
  out.bytes(scratch);
  return out;
}

void driverReturnsSeeds() {
  {
    ByteWriter out = returnsSeed(0, false);
    plain(out, kNoop);
    plain(out, kComplete);
    ret(out, DriverReturn::kEndRead);
    transactionReturn(out, kReply, 0, 0, 0, int32Bytes(7), {});
    writeSeed("driver_returns", "two_way_call", out);
  }
  {
    ByteWriter out = returnsSeed(2, false);
    for (uint8_t node = 0; node < 2; ++node) {
      nodeRef(out, kIncRefs, node);
      nodeRef(out, kAcquire, node);
    }
    plain(out, kComplete);
    ret(out, DriverReturn::kEndRead);
    transactionReturn(out, kTransaction, 0, 1, 0, int32Bytes(41), {});
    ret(out, DriverReturn::kEndRead);
    plain(out, kComplete);  // of the answer
    ret(out, DriverReturn::kEndRead);
    transactionReturn(out, kReply, 0, 0, 0, {}, {});
    ret(out, DriverReturn::kEndRead);
    nodeRef(out, kRelease, 0);
    nodeRef(out, kDecRefs, 0);
    transactionReturn(out, kTransactionSecCtx, 1, 2, dp::kTfOneWay, int32Bytes(3), {});
    writeSeed("driver_returns", "nodes_referenced_and_called", out);
  }
  {
    ByteWriter out = returnsSeed(0, false);
    transactionReturn(out, kReply, 0, 0, 0,
                      [] {
                        std::vector<uint8_t> data = flatBytes(dp::kTypeHandle, 3);
                        std::vector<uint8_t> fd = flatBytes(dp::kTypeFd, 0);
                        data.insert(data.end(), fd.begin(), fd.end());
                        return data;
                      }(),
                      {0, 24});
    ret(out, DriverReturn::kEndRead);
    ret(out, DriverReturn::kDeadBinder);
    out.u8(1);
    plain(out, kClearDone);
    writeSeed("driver_returns", "reply_with_handle_then_its_death", out);
  }
  {
    ByteWriter out = returnsSeed(1, false);
    ret(out, DriverReturn::kUnknown);
    out.u32(0x80107215);  // a 16-byte return of a newer driver
    out.bytes(std::vector<uint8_t>(16, 0xab));
    plain(out, kOk);
    ret(out, DriverReturn::kTorn);
    out.u8(2);
    out.bytes({0x0c, 0x72});
    for (PlainPick pick : {kError, kDeadReply, kFailedReply, kFrozenReply}) {
      plain(out, pick);
      ret(out, DriverReturn::kEndRead);
    }
    writeSeed("driver_returns", "unknown_torn_and_failures", out);
  }
  {
    ByteWriter out = returnsSeed(0, true, std::vector<uint8_t>(64, 0x11));
    plain(out, kSpamSuspect);
    ret(out, DriverReturn::kEndRead);
    plain(out, kPendingFrozen);
    ret(out, DriverReturn::kEndRead);
    ret(out, DriverReturn::kRawTransaction);
    out.u8(kReply);
    out.u8(0);
    out.u8(0);  // data in the scratch bytes
    out.u16(8);
    out.u32(32);
    out.u8(0);  // offsets in the scratch bytes, past their end
    out.u16(60);
    out.u32(16);
    out.u32(0);
    ret(out, DriverReturn::kRawTransaction);
    out.u8(kTransaction);
    out.u8(0);
    out.u8(1);  // data anywhere
    out.u32(0x1000);
    out.u32(0);
    out.u32(16);
    out.u8(2);
    out.u32(0);
    out.u32(5);
    writeSeed("driver_returns", "oneway_and_raw_buffers", out);
  }
}

// One entry of the offset table: where it points (`where`: the delta or the raw offset) and what
// is written there (`what`: the handle, the node or the type pick).
void bufferEntry(ByteWriter& out, OffsetPick pick, uint32_t where, ObjectPatch patch,
                 uint8_t what = 0) {
  out.u8(static_cast<uint8_t>(pick));
  if (pick == OffsetPick::kDelta) out.u8(static_cast<uint8_t>(where));
  if (pick == OffsetPick::kRaw) {
    out.u32(0);
    out.u32(where);
  }
  out.u8(static_cast<uint8_t>(patch));
  if (patch == ObjectPatch::kHandle || patch == ObjectPatch::kNode ||
      patch == ObjectPatch::kOtherType) {
    out.u8(what);
  }
}

ByteWriter buffersSeed(BufferDelivery delivery, uint8_t target, uint8_t nodes, uint32_t code,
                       uint8_t flags, size_t dataSize, uint8_t entries) {
  ByteWriter out;
  out.u8(static_cast<uint8_t>(delivery));
  out.u8(target);
  out.u8(nodes);
  out.u32(code);
  out.u8(flags);
  out.u16(static_cast<uint16_t>(dataSize));
  out.bytes(std::vector<uint8_t>(dataSize, 0));
  out.u8(entries);
  return out;
}

void driverBuffersSeeds() {
  {
    ByteWriter out = buffersSeed(BufferDelivery::kReply, 0, 1, 0, 0, 8 + 4 * 24 + 4, 4);
    bufferEntry(out, OffsetPick::kDelta, 8, ObjectPatch::kFd);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kHandle, 2);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kNode, 0);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kNullBinder);
    writeSeed("driver_buffers", "reply_with_every_object", out);
  }
  {
    ByteWriter out = buffersSeed(BufferDelivery::kIncoming, 0, 2, 1, 0, 2 * 24, 2);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kNode, 1);
    writeSeed("driver_buffers", "incoming_to_a_node", out);
  }
  {
    ByteWriter out = buffersSeed(BufferDelivery::kIncomingOneway, 0, 1, 2, 0, 24, 1);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kHandle, 5);
    writeSeed("driver_buffers", "oneway_incoming", out);
  }
  {
    ByteWriter out;
    out.u8(static_cast<uint8_t>(BufferDelivery::kStatusReply));
    out.u8(0);
    out.u8(0);
    out.u32(0);
    out.u8(0);
    out.u16(4);
    out.i32(-1);
    out.u8(0);
    writeSeed("driver_buffers", "status_reply", out);
  }
  {
    ByteWriter out = buffersSeed(BufferDelivery::kReply, 0, 0, 0, 0, 3 * 24, 3);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    bufferEntry(out, OffsetPick::kDelta, 8, ObjectPatch::kFd);  // overlaps the first
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    writeSeed("driver_buffers", "overlapping_descriptors", out);
  }
  {
    ByteWriter out = buffersSeed(BufferDelivery::kReply, 0, 0, 0, 0, 2 * 24, 3);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    bufferEntry(out, OffsetPick::kRaw, 26, ObjectPatch::kKeep);  // unaligned
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kOtherType, 0);
    writeSeed("driver_buffers", "unaligned_and_refused_types", out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  if (mkdir(g_root.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(g_root.c_str());
    return 1;
  }
  parcelReadSeeds();
  statusHeaderSeeds();
  nativeHandleSeeds();
  dispatcherSeeds();
  proxySeeds();
  frameSeeds();
  sessionSeeds();
  clientSessionSeeds();
  driverReturnsSeeds();
  driverBuffersSeeds();
  return 0;
}
