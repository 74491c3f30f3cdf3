// The proxies of both interfaces, given arbitrary replies to every operation by a scripted peer.
//
// Input: u8 setup (bit 0: an IInfoCallback proxy, else ISecureCamera), a block of up to 16
// calls (each an u8 operation followed by its arguments), then the script of the peer's answers
// (see scripted_connection.h), one per transaction.
//
// Default implementations of both interfaces are registered for the whole run.
//
// Oracles: a call that fails leaves `result` and GetData's buffer as they were; the default
// implementation stands in only for a transaction the peer answered with UNKNOWN_TRANSACTION; a
// version or hash once fetched is answered again without a transaction; no descriptor, binder or
// proxy outlives the input.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_auto_utils.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "scripted_connection.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallbackDefault;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCameraDefault;
using fuzz::fail;

// Stored in `result` before a call; finding it unchanged afterwards shows that the call did not
// write there.
constexpr int32_t kSentinel = 0x5a5a5a5a;

// The default implementations, registered for the whole run; each notes that it was asked.
bool g_default_called = false;

class RecordingCameraDefault : public ISecureCameraDefault {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override {
    g_default_called = true;
    return ISecureCameraDefault::InitCameraHal(result);
  }
  ndk::ScopedAStatus StartCamera(int32_t value, const std::vector<uint8_t>& data,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override {
    g_default_called = true;
    return ISecureCameraDefault::StartCamera(value, data, handle, result);
  }
  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override {
    g_default_called = true;
    return ISecureCameraDefault::InitCameraTa(value, data, callback, result);
  }
  ndk::ScopedAStatus EndCamera(int32_t* result) override {
    g_default_called = true;
    return ISecureCameraDefault::EndCamera(result);
  }
  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* result) override {
    g_default_called = true;
    return ISecureCameraDefault::SendData(value, data, result);
  }
  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override {
    g_default_called = true;
    return ISecureCameraDefault::GetData(value, data, result);
  }
  ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override {
    g_default_called = true;
    return ISecureCameraDefault::getInterfaceVersion(out);
  }
  ndk::ScopedAStatus getInterfaceHash(std::string* out) override {
    g_default_called = true;
    return ISecureCameraDefault::getInterfaceHash(out);
  }
};

class RecordingCallbackDefault : public IInfoCallbackDefault {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                         const std::vector<uint8_t>& data) override {
    g_default_called = true;
    return IInfoCallbackDefault::onReceiveCameraInfo(first, second, data);
  }
  ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override {
    g_default_called = true;
    return IInfoCallbackDefault::getInterfaceVersion(out);
  }
  ndk::ScopedAStatus getInterfaceHash(std::string* out) override {
    g_default_called = true;
    return IInfoCallbackDefault::getInterfaceHash(out);
  }
};

// After each call: the default implementation may only stand in for an unknown transaction.
void expectDefaultOnlyForUnknown(const fuzz::ScriptedConnection& connection) {
  // Looks at the result of the most recent transaction, so it must run right after the call it
  // judges, before another one replaces that result.
  if (g_default_called && connection.lastResult() != STATUS_UNKNOWN_TRANSACTION) {
    fail("default implementation used for a transaction the peer knew");
  }
}

// A local callback to pass as an argument; it accepts every call and ignores the data.
class QuietCallback : public BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    return ndk::ScopedAStatus::ok();
  }
};

// One length byte, then the data, so an argument asks for at most 255 bytes.
std::vector<uint8_t> argumentBytes(fuzz::ByteReader& in) {
  return in.bytes(in.u8());
}

// Decodes an optional handle from a shape byte: bit 7 says whether there is one, bits 0 and 1
// count descriptors, bits 2 to 4 count ints. For 0x8e that is a handle with 2 descriptors and 3
// ints, the ints then being read from the input.
std::optional<NativeHandle> argumentHandle(fuzz::ByteReader& in) {
  uint8_t shape = in.u8();
  if ((shape & 0x80) == 0) return std::nullopt;
  NativeHandle handle;
  for (int i = 0; i < (shape & 3); ++i) {
    // The handle owns each opened descriptor and closes it when it goes away.
    handle.fds.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  for (int i = 0; i < ((shape >> 2) & 7); ++i) handle.ints.push_back(in.i32());
  return handle;
}

// The version and hash caches of one proxy, as seen by its caller.
struct CacheWatch {
  bool versionKnown = false;
  int32_t version = 0;
  bool hashKnown = false;
  std::string hash;
};

// Asks for the version and uses the transaction count before and after to see whether the peer was
// contacted. The first real answer is remembered in `cache`; from then on each call must succeed
// with the same value and without a transaction.
template <typename Interface>
void checkVersion(Interface& proxy, const fuzz::ScriptedConnection& connection, CacheWatch& cache) {
  int32_t version = kSentinel;
  size_t before = connection.transactions();
  ndk::ScopedAStatus status = proxy.getInterfaceVersion(&version);
  bool transacted = connection.transactions() != before;
  if (cache.versionKnown) {
    if (transacted || !status.isOk() || version != cache.version) fail("cached version lost");
    return;
  }
  // Only an answer from the peer itself counts as cached. One given by the default implementation
  // does not, and neither does -1, after which the next call is free to ask again.
  if (status.isOk() && transacted && !g_default_called && version != -1) {
    cache.versionKnown = true;
    cache.version = version;
  }
}

// Follows the same steps as checkVersion, with the string "-1" as the answer that is not taken as
// cached.
template <typename Interface>
void checkHash(Interface& proxy, const fuzz::ScriptedConnection& connection, CacheWatch& cache) {
  std::string hash = "untouched";
  size_t before = connection.transactions();
  ndk::ScopedAStatus status = proxy.getInterfaceHash(&hash);
  bool transacted = connection.transactions() != before;
  if (cache.hashKnown) {
    if (transacted || !status.isOk() || hash != cache.hash) fail("cached hash lost");
    return;
  }
  if (status.isOk() && transacted && !g_default_called && hash != "-1") {
    cache.hashKnown = true;
    cache.hash = hash;
  }
}

// Fails the input if a call that did not succeed changed the caller's result.
void expectUntouchedOnError(const ndk::ScopedAStatus& status, int32_t result) {
  // Successful calls pass whatever they wrote, since the peer may answer with any number.
  if (!status.isOk() && result != kSentinel) {
    fail("failed call wrote its result");
  }
}

// Makes one call on the camera proxy. The operation and its arguments come from `in`, the call
// block, while the peer's reply comes from the script set on the connection. Status and result are
// checked here; the use of the default implementation is checked by the caller afterwards.
void callCamera(fuzz::ByteReader& in, ISecureCamera& camera,
                const fuzz::ScriptedConnection& connection, CacheWatch& cache,
                const std::shared_ptr<QuietCallback>& localCallback,
                fuzz::StandardObjects& objects) {
  using Call = fuzz::CameraCall;
  int32_t result = kSentinel;
  switch (static_cast<Call>(in.u8() % static_cast<uint8_t>(Call::kCount))) {
    case Call::kInitCameraHal:
      expectUntouchedOnError(camera.InitCameraHal(&result), result);
      break;
    case Call::kStartCamera: {
      int32_t value = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      std::optional<NativeHandle> handle = argumentHandle(in);
      expectUntouchedOnError(camera.StartCamera(value, data, handle, &result), result);
      break;
    }
    case Call::kInitCameraTa: {
      int32_t value = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      std::shared_ptr<IInfoCallback> callback;
      // 0 passes a null callback, 1 the local one, and 2 a proxy made for this call.
      uint8_t which = in.u8() % 3;
      if (which == 1) callback = localCallback;
      if (which == 2) {
        // makeBinder hands over one strong reference, which SpAIBinder takes and releases.
        callback = IInfoCallback::fromBinder(
            ndk::SpAIBinder(objects.makeBinder(fuzz::ObjectKind::kProxy)));
      }
      expectUntouchedOnError(camera.InitCameraTa(value, data, callback, &result), result);
      break;
    }
    case Call::kEndCamera:
      expectUntouchedOnError(camera.EndCamera(&result), result);
      break;
    case Call::kSendData: {
      int32_t value = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      expectUntouchedOnError(camera.SendData(value, data, &result), result);
      break;
    }
    case Call::kGetData: {
      int32_t value = in.i32();
      // The buffer has up to 65535 bytes of a fixed filler, and a copy is kept so that any change
      // in size or content can be seen after a failure.
      std::vector<uint8_t> data(in.u16(), 0x3c);
      const std::vector<uint8_t> before = data;
      ndk::ScopedAStatus status = camera.GetData(value, &data, &result);
      // A reply whose status was read but whose outputs fail part-way may have set `result`;
      // the buffer is only replaced once everything was read.
      if (!status.isOk()) {
        // This applies to statuses other than EX_TRANSACTION_FAILED, where `result` must still
        // hold the sentinel.
        if (status.getExceptionCode() != EX_TRANSACTION_FAILED && result != kSentinel) {
          fail("GetData with an error status wrote its result");
        }
        if (data != before) fail("failed GetData changed the caller's buffer");
      }
      break;
    }
    case Call::kVersion:
      checkVersion(camera, connection, cache);
      break;
    case Call::kHash:
    // The remainder stays below kCount, so this label is never hit and only completes the switch.
    case Call::kCount:
      checkHash(camera, connection, cache);
      break;
  }
}

// Makes one call on the callback proxy. onReceiveCameraInfo has no output to compare, so its
// status is ignored, and what remains are the cache checks here and the default implementation
// check in runOne.
void callCallback(fuzz::ByteReader& in, IInfoCallback& callback,
                  const fuzz::ScriptedConnection& connection, CacheWatch& cache) {
  using Call = fuzz::CallbackCall;
  switch (static_cast<Call>(in.u8() % static_cast<uint8_t>(Call::kCount))) {
    case Call::kOnReceiveCameraInfo: {
      int32_t first = in.i32();
      int32_t second = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      (void)callback.onReceiveCameraInfo(first, second, data);
      break;
    }
    case Call::kVersion:
      checkVersion(callback, connection, cache);
      break;
    case Call::kHash:
    case Call::kCount:
      checkHash(callback, connection, cache);
      break;
  }
}

void runOne(fuzz::ByteReader& in) {
  bool callbackProxy = (in.u8() & 1) != 0;
  // The calls sit in a block of their own, so a call that takes more or fewer arguments does not
  // shift the script, which is whatever remains in `in`.
  std::vector<uint8_t> callBytes = in.block();
  fuzz::ByteReader calls(callBytes.data(), callBytes.size());
  // The connection is given the descriptor of the interface under test, since fromBinder is about
  // to wrap its proxy as that interface.
  auto connection = std::make_shared<fuzz::ScriptedConnection>(
      callbackProxy ? IInfoCallback::descriptor : ISecureCamera::descriptor);
  // Taken after the connection exists but before any object, proxy or descriptor of this input is
  // made.
  fuzz::ResourceBaseline baseline;
  {
    fuzz::StandardObjects objects;
    objects.connection = connection;
    // The connection gets plain pointers to `in` and `objects`, so the script may stay set only
    // while both are alive.
    connection->setScript(&in, &objects);
    std::shared_ptr<QuietCallback> localCallback = ndk::SharedRefBase::make<QuietCallback>();
    ndk::SpAIBinder binder(connection->makeProxy(1));
    // One watch covers the whole run of calls, because the caches belong to the single proxy made
    // above.
    CacheWatch cache;
    if (callbackProxy) {
      std::shared_ptr<IInfoCallback> callback = IInfoCallback::fromBinder(binder);
      for (int i = 0; callback != nullptr && i < 16 && !calls.empty(); ++i) {
        // Cleared before each call; otherwise one use of the default would be held against every
        // later call.
        g_default_called = false;
        callCallback(calls, *callback, *connection, cache);
        expectDefaultOnlyForUnknown(*connection);
      }
    } else {
      // A null interface pointer skips the loop, and the resource check below still runs.
      std::shared_ptr<ISecureCamera> camera = ISecureCamera::fromBinder(binder);
      for (int i = 0; camera != nullptr && i < 16 && !calls.empty(); ++i) {
        g_default_called = false;
        callCamera(calls, *camera, *connection, cache, localCallback, objects);
        expectDefaultOnlyForUnknown(*connection);
      }
    }
    // Detaches the script before the scope ends, so the connection keeps no pointer to `objects`
    // once it is destroyed.
    connection->setScript(nullptr, nullptr);
  }
  // Runs after the scope has released the proxies, the callback and the objects; checked any
  // earlier, they would count as leaks.
  baseline.expectUnchanged("proxy", connection.get());
}

}  // namespace

// Called once by libFuzzer before the first input. The defaults are process-wide, which is why the
// flag they set has to be cleared for each call.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<RecordingCameraDefault>());
  IInfoCallback::setDefaultImpl(ndk::SharedRefBase::make<RecordingCallbackDefault>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  runOne(in);
  return 0;
}
