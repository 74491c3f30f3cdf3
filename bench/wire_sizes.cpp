/*
 * Measures parcel data by building throwaway parcels and asking for their size; no transaction is
 * ever sent. Each shape function passes one writer lambda to requestBytes, which starts from a
 * prepared transaction on a local binder, and another to replyBytes, which starts from an OK
 * status header. The writers must keep the order and types of the real calls' elements, since the
 * sizes depend on nothing else.
 */
#include "wire_sizes.h"

#include <aidl/android/hardware/common/NativeHandle.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <sys/mman.h>

#include <functional>
#include <vector>

#include "bench_callback.h"
#include "bench_camera.h"

namespace bench {
namespace {

using aidl::android::hardware::common::NativeHandle;

// Local binders of both interfaces, only to prepare requests with their interface tokens.
struct Binders {
  std::shared_ptr<BenchCamera> camera = ndk::SharedRefBase::make<BenchCamera>();
  std::shared_ptr<BenchCallback> callback = ndk::SharedRefBase::make<BenchCallback>();
  ndk::SpAIBinder camera_binder = camera->asBinder();
  ndk::SpAIBinder callback_binder = callback->asBinder();
};

// The binders are made on the first call, not during static initialisation, and then live as long
// as the process, so raw pointers taken from them stay valid.
const Binders& binders() {
  static const Binders instance;
  return instance;
}

size_t requestBytes(AIBinder* binder, const std::function<void(AParcel*)>& write) {
  AParcel* in = nullptr;
  // Preparing writes the interface token, so the token is part of the size. A failure gives 0.
  if (AIBinder_prepareTransaction(binder, &in) != STATUS_OK) return 0;
  // A transaction that is never sent leaves the parcel with us, so it has to be freed here.
  ndk::ScopedAParcel owner(in);
  write(in);
  return static_cast<size_t>(AParcel_getDataSize(in));
}

size_t replyBytes(const std::function<void(AParcel*)>& write) {
  ndk::ScopedAParcel out(AParcel_create());
  ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
  AParcel_writeStatusHeader(out.get(), ok.get());
  write(out.get());
  return static_cast<size_t>(AParcel_getDataSize(out.get()));
}

void writeBytes(AParcel* parcel, size_t bytes) {
  // An array costs its 4-byte length plus its data padded to a multiple of 4: 5 bytes add 4 + 8 =
  // 12.
  std::vector<int8_t> data(bytes);
  AParcel_writeByteArray(parcel, data.data(), static_cast<int32_t>(data.size()));
}

}  // namespace

RawShape initCameraHalShape() {
  RawShape shape;
  shape.request_bytes = requestBytes(binders().camera_binder.get(), [](AParcel*) {});
  shape.reply_bytes = replyBytes([](AParcel* out) { AParcel_writeInt32(out, 0); });
  return shape;
}

RawShape sendDataShape(size_t bytes) {
  RawShape shape;
  shape.request_bytes = requestBytes(binders().camera_binder.get(), [bytes](AParcel* in) {
    AParcel_writeInt32(in, 0);
    writeBytes(in, bytes);
  });
  shape.reply_bytes = replyBytes([](AParcel* out) { AParcel_writeInt32(out, 0); });
  return shape;
}

RawShape getDataShape(size_t bytes) {
  RawShape shape;
  shape.request_bytes = requestBytes(binders().camera_binder.get(), [bytes](AParcel* in) {
    AParcel_writeInt32(in, 0);
    // The request carries only the wanted length; the bytes themselves travel in the reply.
    AParcel_writeInt32(in, static_cast<int32_t>(bytes));
  });
  shape.reply_bytes = replyBytes([bytes](AParcel* out) {
    AParcel_writeInt32(out, 0);
    writeBytes(out, bytes);
  });
  return shape;
}

RawShape startCameraOneDescriptorShape() {
  RawShape shape;
  shape.pass_descriptor = true;
  shape.request_bytes = requestBytes(binders().camera_binder.get(), [](AParcel* in) {
    NativeHandle handle;
    // The handle owns this descriptor and closes it when the lambda returns.
    handle.fds.emplace_back(memfd_create("bench-size", MFD_CLOEXEC));
    AParcel_writeInt32(in, 0);
    writeBytes(in, 0);
    // A nullable parcelable is preceded by a marker, and 1 means it is present.
    AParcel_writeInt32(in, 1);
    handle.writeToParcel(in);
  });
  shape.reply_bytes = replyBytes([](AParcel* out) { AParcel_writeInt32(out, 0); });
  return shape;
}

RawShape callbackShape(size_t bytes) {
  RawShape shape;
  shape.request_bytes = requestBytes(binders().callback_binder.get(), [bytes](AParcel* in) {
    AParcel_writeInt32(in, 0);
    AParcel_writeInt32(in, 0);
    writeBytes(in, bytes);
  });
  shape.reply_bytes = replyBytes([](AParcel*) {});
  return shape;
}

}  // namespace bench
