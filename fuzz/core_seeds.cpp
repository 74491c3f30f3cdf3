// Seeds of the targets that know no transport: parcels read, status headers, native handles, the
// dispatchers and the proxies.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "input_layouts.h"
#include "parcel_recipe.h"
#include "seed_writer.h"

namespace seeds {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using fuzz::ByteWriter;
using fuzz::ParcelRecipe;

// The descriptors belong to the returned handle, whose fds elements are ScopedFileDescriptors, so
// they close when the handle is destroyed. A caller must keep the handle alive until it has been
// written to a parcel. With fds at 0 the loop does nothing and the handle holds only ints.
NativeHandle handleWith(int fds, std::vector<int32_t> ints) {
  NativeHandle handle;
  for (int i = 0; i < fds; ++i) handle.fds.emplace_back(devNull());
  handle.ints = std::move(ints);
  return handle;
}

// --- parcel_read -------------------------------------------------------------------------------

void parcelReadSeeds() {
  using Op = fuzz::ParcelRead;
  // Lives for the whole function because the fill lambdas capture it by reference and run only in
  // the loop below. The same holds for the local arrays and vectors that they capture.
  std::shared_ptr<SeedCallback> callback = ndk::SharedRefBase::make<SeedCallback>();
  struct Seed {
    const char* name;
    std::function<void(AParcel*)> fill;
    // Read operations in the order the target performs them, with any operand bytes written
    // straight after their op. Array and string ops take one such byte, while scalar ops take
    // none, so leaving out a 0 would make the next op be taken as an operand.
    std::vector<uint8_t> ops;
  };
  auto op = [](Op o) { return static_cast<uint8_t>(o); };
  // Four UTF-16 units: a letter, the surrogate pair for U+1F642 and a zero. The array is written
  // with an explicit count of 4, so the zero goes in as an ordinary element and terminates
  // nothing.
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
         // The length counts UTF-8 bytes, not characters: 3 for "hi ", 2 for the accented letter
         // and 4 for the last character make 9. It has to change with the text.
         check(AParcel_writeString(p, "hi \xc3\xa9\xf0\x9f\x99\x82", 9), "string");
       },
       {op(Op::kString), 0}},
      {"null_string",
       [](AParcel* p) { check(AParcel_writeString(p, nullptr, -1), "null string"); },
       {op(Op::kString), 0}},
      {"binder",
       [&callback](AParcel* p) {
         // One binder is written but the ops ask for two, so the second read starts where the data
         // ends. The fd seed does the same with its descriptor.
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
         // Writing a descriptor to a parcel does not take ownership of it, so the local one is
         // closed here.
         close(fd);
       },
       {op(Op::kFileDescriptor), op(Op::kFileDescriptor)}},
      {"status_ok", [](AParcel* p) { writeStatus(p, AStatus_newOk()); }, {op(Op::kStatusHeader)}},
      {"status_service_specific",
       [](AParcel* p) { writeStatus(p, AStatus_fromServiceSpecificErrorWithMessage(42, "busy")); },
       {op(Op::kStatusHeader), op(Op::kInt32)}},
      {"bool_array",
       [&bools](AParcel* p) {
         // std::vector<bool> packs its elements and has no bool array to point at, so the writer
         // fetches each element by index through a getter. The count of 3 must not exceed the
         // vector's size, or at() throws.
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
         // The getter reports each length separately, and for the empty element it returns a
         // non-null pointer with length 0. That keeps an empty string distinct from a null one,
         // which is written with length -1.
         check(AParcel_writeStringArray(p, &strings, 3,
                                        [](const void* data, size_t i, int32_t* length) {
                                          // Bound by reference on purpose: the c_str() pointer
                                          // returned below must stay valid after the lambda
                                          // returns, and it would dangle if v were a local copy.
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
         // Builds the array layout by hand: an int32 length, then whatever each element writes,
         // here one int32 apiece. The count must match the number of elements that follow.
         check(AParcel_writeInt32(p, 2), "count");
         check(AParcel_writeInt32(p, 10), "element");
         check(AParcel_writeInt32(p, 20), "element");
       },
       {op(Op::kParcelableArray), 0}},
      {"everything",
       [&callback](AParcel* p) {
         // Mixes plain data with a binder, a descriptor and a status header in one parcel. After
         // reading them in order, the ops set the position with four zero bytes, which goes back
         // to 0, so the last kInt32 reads this 5 again.
         check(AParcel_writeInt32(p, 5), "int32");
         // Five bytes do not fill a whole number of 4-byte words, so the parcel pads them to 8 and
         // the string after them starts past the padding.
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
    // Picks the parcel source: 0 for a recipe, 1 for the raw bytes used by the unmarshal seed. The
    // recipe and then the ops must follow in this order.
    out.u8(0);
    recipeOf(seed.fill).write(out);
    out.bytes(seed.ops);
    writeSeed("parcel_read", seed.name, out);
  }
  // The same bytes through AParcel_unmarshal.
  ByteWriter raw;
  raw.u8(1);
  // Takes only the recipe's data and drops its object list, so this seed sticks to plain values; a
  // binder or descriptor would lose its object entry here.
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
    // A factory rather than a finished status, so that each status is created while its recipe is
    // being recorded and goes straight to writeStatus with no pointer kept here.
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
    // The "read_" prefix, like "make_" below, keeps names distinct within the target, since a seed
    // is stored under its target and name.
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
    // Only kind 1 gets a binder status code; the other five kinds share the value -3.
    out.i32(kind == 1 ? STATUS_DEAD_OBJECT : -3);
    // kind is a uint8_t, but to_string promotes it to int, so the text ends in a digit such as "3"
    // and not in a control character.
    out.string("made by constructor " + std::to_string(kind));
    writeSeed("status_header", "make_" + std::to_string(kind), out);
  }
}

// --- native_handle -----------------------------------------------------------------------------

void nativeHandleSeeds() {
  struct Seed {
    const char* name;
    // A count rather than the descriptors themselves: the table is built from an initializer list,
    // which copies its elements, and a handle that owns descriptors cannot be copied.
    int fds;
    std::vector<int32_t> ints;
  };
  const std::vector<Seed> seeds = {{"empty", 0, {}},
                                   {"ints_only", 0, {1, 2, 3}},
                                   {"one_fd", 1, {}},
                                   {"fds_and_ints", 3, {-1, 64}}};
  for (const Seed& seed : seeds) {
    // Made afresh for each seed and kept in a local, so its descriptors are open while the recipe
    // is recorded and close at the end of the iteration.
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
  // Chooses which binder receives the request. Code values are shared between the two interfaces,
  // so kInitCameraHal on the callback binder is its operation 1, onReceiveCameraInfo.
  bool callbackTarget;
  fuzz::DispatchCode code;
  uint8_t tokenMode;
  // Writes the arguments only. The fuzzer puts the interface token chosen by tokenMode in front
  // and shifts the recipe's object offsets by its length, so a token written here would be read as
  // an argument.
  std::function<void(AParcel*)> fill;
  uint8_t statusKind = 0;  // 0 ok, 1 service-specific, 2 exception, 3 transaction error
  bool resize = false;
  // Used only when resize is set: GetData then replaces its buffer with this many 0xa5 bytes. In
  // get_data_shrunk the caller asks for 16 bytes, the implementation receives 16 zeros and the
  // reply carries 3 bytes.
  uint16_t size = 0;
  bool callBack = false;
};

void dispatcherSeeds() {
  using Code = fuzz::DispatchCode;
  std::shared_ptr<SeedCallback> callback = ndk::SharedRefBase::make<SeedCallback>();
  auto none = [](AParcel*) {};
  // The int32 and byte array that open the arguments of StartCamera, InitCameraTa and SendData
  // alike; seeds for the first two append their extra argument after it.
  auto valueAndBytes = [](AParcel* p) {
    check(AParcel_writeInt32(p, 11), "value");
    writeBytes(p, {0xde, 0xad, 0xbe, 0xef});
  };
  auto getData = [](int32_t size) {
    // Captures size by value because the parameter is gone by the time the lambda runs. The parcel
    // holds just the two integers, so asking for 1000000 bytes costs no more input than asking for
    // 0. Sizes 1000000 and 1000001 sit on either side of the most that the implementation may be
    // handed.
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
         // The handle is optional and is preceded by a presence word: 0 ends the arguments here,
         // while 1 means that the handle's own data follows.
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
    // From here the writes must mirror runOne field by field: target, code, flags, token mode,
    // then the six behaviour fields read by Behaviour::read, then the recipe. A field added,
    // dropped or resized on one side shifts everything after it.
    out.u8(request.callbackTarget ? 1 : 0);
    // An index into the fuzzer's kCodes table, not a transaction code: index 0 sends code 1 and
    // index 7 sends code 0. An index of 14 or more would make the reader expect a raw u32 next.
    out.u8(static_cast<uint8_t>(request.code));
    out.u8(0);  // flags: FLAG_PRIVATE_VENDOR
    out.u8(request.tokenMode);
    out.u8(request.statusKind);
    // Kind 3 turns this into a status with fromStatus, so it needs a binder status; kind 1 reports
    // the 3 as its service-specific error, and kind 0 ignores the value.
    out.i32(request.statusKind == 3 ? STATUS_BAD_VALUE : 3);
    // The result that the implementation returns. Being nonzero, it differs from the 0 that
    // expectReply starts from, so a reply that lost the result would be noticed.
    out.i32(1234);
    out.u8(request.resize ? 1 : 0);
    out.u16(request.size);
    out.u8(request.callBack ? 1 : 0);
    recipeOf(request.fill).write(out);
    writeSeed("dispatcher", request.name, out);
  }
}

// --- proxy -------------------------------------------------------------------------------------

void answerInterfaceQuery(ByteWriter& script) {
  // Byte 1 announces an answer that carries a parcel, and the empty recipe makes that parcel
  // empty. Each proxy script starts with this, ahead of the answers to the listed calls.
  script.u8(1);
  ParcelRecipe().write(script);
}

// Builds two streams side by side: calls lists what to invoke on the proxy, and script lists the
// peer's answers in the order they are used up. An answer belongs to a transaction, not to a call,
// so a call that sends nothing must have no answer, or later answers would go to the wrong calls.
void proxySeeds() {
  using Call = fuzz::CameraCall;
  auto call = [](ByteWriter& calls, Call c) { calls.u8(static_cast<uint8_t>(c)); };
  auto bytes = [](ByteWriter& calls, const std::vector<uint8_t>& b) {
    // The length is a single byte, so b may hold at most 255 bytes. With 300 the prefix would say
    // 44 and the remaining bytes would be read as further calls.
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
    // Evaluates to 0x8a: the top bit plus two 2-bit counts, both 2. The two i32 values that follow
    // go with a count of 2, so change them together.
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
      // okResult returns a writer, which is called directly to put the status and result first;
      // the data array must follow them, as the proxy reads in that order. Its 8 bytes match the
      // size requested above.
      okResult(0)(p);
      writeBytes(p, {1, 2, 3, 4, 5, 6, 7, 8});
    });
    call(calls, Call::kVersion);
    answer(script, okResult(1));
    // Has no scripted answer because the proxy keeps the version from the first successful query.
    // The repeated kHash below works the same way, so the next answer in the script belongs to
    // kEndCamera.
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
    // Byte 0 fails the transaction instead of supplying a parcel, and the byte after it picks the
    // failure by index: 0 for a dead object, 2 for an unknown transaction.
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
      // The status and result are good but the array is null. The output is a plain vector, which
      // cannot represent null, so the failure appears only at the last field.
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
    // onReceiveCameraInfo has no output values, so its reply is a status header alone, unlike the
    // camera operations that add a result.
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
      // AIDL proxies use "-1" to mean that no hash has been cached yet. Receiving it as the answer
      // leaves the cache looking empty, so the second kHash below sends another transaction, for
      // which the script has nothing left.
      check(AParcel_writeString(p, "-1", 2), "hash");
    });
    calls.u8(static_cast<uint8_t>(CCall::kHash));
    ByteWriter out;
    // Selects the callback proxy, where the two camera seeds write 0. The calls go in as a block
    // so that the script can follow as the rest of the input.
    out.u8(1);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("proxy", "callback_session", out);
  }
}

}  // namespace

// The seed root must be set first, since writeSeed is given only a target and a name. The five
// groups write to different targets and share no state, so their order does not matter.
void writeCoreSeeds() {
  parcelReadSeeds();
  statusHeaderSeeds();
  nativeHandleSeeds();
  dispatcherSeeds();
  proxySeeds();
}

}  // namespace seeds
