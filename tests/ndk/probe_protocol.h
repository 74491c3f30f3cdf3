// The probe service of the NDK suite (probe_service.cpp) and its callers: interface descriptors
// and transaction codes. Written against the NDK headers alone, as a device's service would be.
#pragma once

#include <android/binder_ibinder.h>

namespace ndk_probe {

// Every binder the service hands out is of this class, except the extension and the token-less
// binder.
constexpr const char* kProbeDescriptor = "ndk.test.IProbe";
constexpr const char* kExtensionDescriptor = "ndk.test.IProbeExtension";
constexpr const char* kTokenlessDescriptor = "ndk.test.ITokenless";
constexpr const char* kCallbackDescriptor = "ndk.test.IProbeCallback";

enum ProbeCode : transaction_code_t {
  // Reply: int32 serving thread id, int32 isHandlingTransaction, int32 policy, int32 real-time
  // priority, int32 nice value, int32 1 and the calling label as a String (or int32 0).
  kProbe = FIRST_CALL_TRANSACTION,
  // Request: int32 which (Which). Reply: that binder.
  kGet,
  // Request: int32 marker, then what the caller appended: a binder (an IProbeCallback), a
  // descriptor, int32 marker again. The service writes "marker <n>\n" to the descriptor, calls
  // the callback's kEcho with the marker and replies with the callback's answer.
  kUseObjects,
  // Reply: int32 n, then the n calls of the active-services callback so far (int32 1: clients
  // came, 0: they went), then int32 AServiceManager_tryUnregister() (1 if it withdrew the lazy
  // name, which reRegister then puts back).
  kLazyState,
};

// The service registers its own binder once more, as a lazy service that persists, under its
// instance followed by this.
constexpr const char* kLazySuffix = ".lazy";

enum Which : int32_t {
  kSelf = 0,
  kRequestingSid = 1,  // asked for its callers' labels
  kFifo = 2,           // minimum SCHED_FIFO at kFifoPriority
  kNice = 3,           // minimum SCHED_OTHER at kNiceValue
  kTokenless = 4,      // of a class without interface token
};

constexpr int kFifoPriority = 7;
constexpr int kNiceValue = -6;

// Extension and token-less binder and the caller's callback: int32 in, int32 in + kEchoStep out.
constexpr transaction_code_t kEcho = FIRST_CALL_TRANSACTION;
constexpr int32_t kEchoStep = 1000;

}  // namespace ndk_probe
