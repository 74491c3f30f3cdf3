// Both dispatchers, fed arbitrary requests with arbitrary codes and flags on local binders,
// exactly as a transport hands an incoming transaction to the platform.
//
// Input: u8 target (bit 0: the IInfoCallback binder, else the ISecureCamera binder), u8 code pick
// (an index into kCodes, or a raw u32 code after it), u8 flags pick, u8 token mode (0: the
// target's interface token before the data, 1: another interface's token, else none), the
// implementation's behaviour (u8 status kind, i32 code, i32 result, u8 GetData resize flag, u16
// size, u8 callback flag), a request recipe, then the answers of a scripted peer for callback
// proxies.
//
// Oracles: a request that is refused leaves the reply empty and never reaches the
// implementation; a foreign token is STATUS_BAD_TYPE; codes outside the interface are
// STATUS_UNKNOWN_TRANSACTION; GetData hands the implementation at most 1000000 zero bytes; every
// descriptor in a decoded handle is open; a reply to a successful call holds the
// implementation's status and, when it is OK, its outputs; the meta transactions answer version 1
// and the interface hash; no descriptor, binder, proxy or implementation outlives the input.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "parcel_recipe.h"
#include "scripted_connection.h"
#include "seam/binder_internal.h"
#include "seam/parcel_internal.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using fuzz::fail;

constexpr char kHash[] = "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2";
constexpr transaction_code_t kVersionCode = 0xFFFFFF;
constexpr transaction_code_t kHashCode = 0xFFFFFE;
// In the order of fuzz::DispatchCode.
constexpr transaction_code_t kCodes[] = {
    1, 2, 3, 4, 5, 6, 7, 0, kVersionCode, kHashCode, 0x5f504e47, 0x5f444d50, 0x5f434d44, 0x5f4e5446,
};
static_assert(sizeof kCodes / sizeof kCodes[0] == static_cast<size_t>(fuzz::DispatchCode::kCount));
constexpr binder_flags_t kFlags[] = {0x10000000, 0, FLAG_ONEWAY | 0x10000000, FLAG_CLEAR_BUF};

// What the implementation does when it is called.
struct Behaviour {
  uint8_t statusKind = 0;
  int32_t code = 0;
  int32_t result = 0;
  bool resize = false;
  uint16_t size = 0;
  bool callBack = false;

  // Filled in by the implementation.
  bool called = false;
  std::vector<uint8_t> out;

  static Behaviour read(fuzz::ByteReader& in) {
    Behaviour b;
    b.statusKind = in.u8() % 4;
    b.code = in.i32();
    b.result = in.i32();
    b.resize = in.flag();
    b.size = in.u16();
    b.callBack = in.flag();
    return b;
  }

  ndk::ScopedAStatus status() const {
    switch (statusKind) {
      case 1:
        return ndk::ScopedAStatus::fromServiceSpecificError(code);
      case 2:
        return ndk::ScopedAStatus::fromExceptionCode(code);
      case 3:
        return ndk::ScopedAStatus::fromStatus(code);
      default:
        return ndk::ScopedAStatus::ok();
    }
  }
};

void expectOpen(const std::optional<NativeHandle>& handle) {
  if (!handle) return;
  for (const ndk::ScopedFileDescriptor& fd : handle->fds) {
    if (fd.get() >= 0 && fcntl(fd.get(), F_GETFD) < 0)
      fuzz::fail("decoded handle holds a closed fd");
  }
}

class FuzzCamera : public BnSecureCamera {
 public:
  explicit FuzzCamera(Behaviour* behaviour) : b_(behaviour) {}

  ndk::ScopedAStatus InitCameraHal(int32_t* result) override { return finish(result); }
  ndk::ScopedAStatus StartCamera(int32_t, const std::vector<uint8_t>&,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override {
    expectOpen(handle);
    return finish(result);
  }
  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override {
    if (callback != nullptr && b_->callBack) {
      (void)callback->onReceiveCameraInfo(value, static_cast<int32_t>(data.size()), data);
      int32_t callbackVersion = 0;
      (void)callback->getInterfaceVersion(&callbackVersion);
    }
    return finish(result);
  }
  ndk::ScopedAStatus EndCamera(int32_t* result) override { return finish(result); }
  ndk::ScopedAStatus SendData(int32_t, const std::vector<uint8_t>&, int32_t* result) override {
    return finish(result);
  }
  ndk::ScopedAStatus GetData(int32_t, std::vector<uint8_t>* data, int32_t* result) override {
    if (data->size() > 1000000) fuzz::fail("GetData buffer above 1000000 bytes");
    for (uint8_t byte : *data) {
      if (byte != 0) fuzz::fail("GetData buffer not zero-filled");
    }
    if (b_->resize) data->assign(b_->size, 0xa5);
    b_->out = *data;
    return finish(result);
  }

 private:
  ndk::ScopedAStatus finish(int32_t* result) {
    b_->called = true;
    *result = b_->result;
    return b_->status();
  }
  Behaviour* b_;
};

class FuzzCallback : public BnInfoCallback {
 public:
  explicit FuzzCallback(Behaviour* behaviour) : b_(behaviour) {}
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    b_->called = true;
    return b_->status();
  }

 private:
  Behaviour* b_;
};

std::vector<uint8_t> tokenOf(AIBinder* binder) {
  AParcel* parcel = nullptr;
  if (AIBinder_prepareTransaction(binder, &parcel) != STATUS_OK) fail("prepareTransaction");
  std::vector<uint8_t> token = binder_host::parcelData(parcel);
  AParcel_delete(parcel);
  return token;
}

bool isOperation(bool callbackTarget, transaction_code_t code) {
  return callbackTarget ? code == 1 : (code >= 1 && code <= 6);
}

// Checks the reply of a call that reached the implementation and succeeded.
void expectReply(const AParcel* reply, bool callbackTarget, transaction_code_t code,
                 const Behaviour& b) {
  ndk::ScopedAStatus expected = b.status();
  AStatus* status = nullptr;
  if (AParcel_setDataPosition(reply, 0) != STATUS_OK ||
      AParcel_readStatusHeader(reply, &status) != STATUS_OK) {
    fail("reply has no status header");
  }
  ndk::ScopedAStatus got(status);
  if (got.getExceptionCode() != expected.getExceptionCode() ||
      got.getServiceSpecificError() != expected.getServiceSpecificError()) {
    fail("reply status differs from the implementation's");
  }
  if (!got.isOk()) {
    if (AParcel_getDataPosition(reply) != AParcel_getDataSize(reply)) {
      fail("outputs follow an error status");
    }
    return;
  }
  if (callbackTarget) return;
  int32_t result = 0;
  if (AParcel_readInt32(reply, &result) != STATUS_OK || result != b.result) {
    fail("reply result differs from the implementation's");
  }
  if (code == 6) {
    std::vector<uint8_t> data;
    if (ndk::AParcel_readVector(reply, &data) != STATUS_OK || data != b.out) {
      fail("GetData reply differs from the implementation's data");
    }
  }
}

void expectMeta(const AParcel* reply, transaction_code_t code) {
  AStatus* status = nullptr;
  if (AParcel_setDataPosition(reply, 0) != STATUS_OK ||
      AParcel_readStatusHeader(reply, &status) != STATUS_OK || !AStatus_isOk(status)) {
    fail("meta transaction without an OK status");
  }
  AStatus_delete(status);
  if (code == kVersionCode) {
    int32_t version = 0;
    if (AParcel_readInt32(reply, &version) != STATUS_OK || version != 1) fail("version is not 1");
  } else {
    std::string hash;
    if (ndk::AParcel_readString(reply, &hash) != STATUS_OK || hash != kHash) fail("wrong hash");
  }
}

void runOne(fuzz::ByteReader& in, const std::shared_ptr<fuzz::ScriptedConnection>& connection) {
  bool callbackTarget = in.flag();
  uint8_t pick = in.u8();
  constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
  transaction_code_t code = pick < kCodeCount ? kCodes[pick] : in.u32();
  binder_flags_t flags = kFlags[in.u8() % (sizeof kFlags / sizeof kFlags[0])];
  uint8_t tokenMode = in.u8() % 3;
  Behaviour behaviour = Behaviour::read(in);
  Behaviour callbackBehaviour = behaviour;

  std::shared_ptr<FuzzCamera> camera = ndk::SharedRefBase::make<FuzzCamera>(&behaviour);
  std::shared_ptr<FuzzCallback> callback =
      ndk::SharedRefBase::make<FuzzCallback>(callbackTarget ? &behaviour : &callbackBehaviour);
  std::weak_ptr<FuzzCamera> cameraGone = camera;
  std::weak_ptr<FuzzCallback> callbackGone = callback;
  {
    ndk::SpAIBinder target = callbackTarget ? callback->asBinder() : camera->asBinder();
    ndk::SpAIBinder other(fuzz::newFuzzObject());

    fuzz::StandardObjects objects;
    objects.connection = connection;
    objects.callback = [&callback] {
      ndk::SpAIBinder binder = callback->asBinder();
      AIBinder_incStrong(binder.get());
      return binder.get();
    };
    fuzz::ParcelRecipe recipe = fuzz::ParcelRecipe::read(in);
    std::vector<uint8_t> prefix;
    if (tokenMode == 0) prefix = tokenOf(target.get());
    if (tokenMode == 1) prefix = tokenOf(other.get());
    recipe.data.insert(recipe.data.begin(), prefix.begin(), prefix.end());
    for (fuzz::RecipeObject& object : recipe.objects) {
      object.offset += static_cast<uint32_t>(prefix.size());
    }
    connection->setScript(&in, &objects);

    ndk::ScopedAParcel request(AParcel_create());
    ndk::ScopedAParcel reply(AParcel_create());
    (void)fuzz::buildParcel(recipe, objects, request.get());
    binder_host::CallerIdentity caller{getuid(), getpid()};
    binder_status_t result =
        binder_host::deliverIncoming(target.get(), code, request.get(), reply.get(), flags, caller);

    bool tokenChecked = code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION;
    bool meta = code == kVersionCode || code == kHashCode;
    bool operation = isOperation(callbackTarget, code);
    if (tokenChecked && tokenMode == 1) {
      if (result != STATUS_BAD_TYPE) fail("foreign interface token not refused with BAD_TYPE");
    }
    if (tokenChecked && tokenMode == 0 && !operation && !meta &&
        result != STATUS_UNKNOWN_TRANSACTION) {
      fail("unknown code not answered with UNKNOWN_TRANSACTION");
    }
    if (code == 0 && result != STATUS_UNKNOWN_TRANSACTION) fail("code 0 served");
    if ((tokenChecked || code == 0) && !behaviour.called && !meta &&
        AParcel_getDataSize(reply.get()) != 0) {
      fail("refused request left bytes in the reply");
    }
    if (!operation && behaviour.called) fail("implementation called for a code it does not serve");
    if (tokenMode == 0 && meta && (flags & FLAG_ONEWAY) == 0) {
      if (result != STATUS_OK) fail("meta transaction failed");
      expectMeta(reply.get(), code);
    }
    // A status the reply cannot hold (one made from a transaction error, or one the header
    // cannot carry) is not written: the header write's status becomes the transaction's result.
    ndk::ScopedAStatus returned = behaviour.status();
    ndk::ScopedAParcel scratch(AParcel_create());
    binder_status_t headerWrite = AParcel_writeStatusHeader(scratch.get(), returned.get());
    if (behaviour.called && (flags & FLAG_ONEWAY) == 0 && headerWrite == STATUS_OK) {
      if (result != STATUS_OK) fail("call that reached the implementation failed");
      expectReply(reply.get(), callbackTarget, code, behaviour);
    }
    if (behaviour.called && headerWrite != STATUS_OK && result != headerWrite) {
      fail("status the reply cannot hold not passed on as the result");
    }
    connection->setScript(nullptr, nullptr);
  }
  camera.reset();
  callback.reset();
  if (!cameraGone.expired() || !callbackGone.expired()) fail("implementation outlived its binder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  auto connection = std::make_shared<fuzz::ScriptedConnection>(IInfoCallback::descriptor);
  runOne(in, connection);
  baseline.expectUnchanged("dispatcher", connection.get());
  return 0;
}
