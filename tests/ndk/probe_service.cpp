// The probe service of the NDK suite, written as a device's service would be: the NDK headers
// only, no test support. It reports how it serves each call (which thread, at which policy, with
// which calling label), hands out binders that asked the platform for labels or a minimum policy,
// carries an extension, and uses the binders and descriptors a caller sends.
//
//   probe_service INSTANCE [--polled]
//
// With --polled it serves from its own poll loop on the main thread (ABinderProcess_setupPolling)
// and starts no thread pool. It also registers its binder as a lazy service that persists
// (INSTANCE.lazy), whose active-services callback it records. It prints "ready" once both names
// are registered.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "probe_protocol.h"

namespace {

using namespace ndk_probe;

AIBinder_Class* gProbeClass = nullptr;
AIBinder_Class* gExtensionClass = nullptr;
AIBinder_Class* gTokenlessClass = nullptr;
AIBinder_Class* gCallbackClass = nullptr;
AIBinder* gBinders[5] = {};  // by Which, alive for the process

void* onCreate(void* args) {
  return args;
}
void onDestroy(void*) {}

binder_status_t writeProbe(AParcel* out) {
  const int tid = static_cast<int>(syscall(SYS_gettid));
  sched_param param{};
  int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_getparam(0, &param);
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  const char* sid = AIBinder_getCallingSid();
  binder_status_t status = AParcel_writeInt32(out, tid);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, AIBinder_isHandlingTransaction());
  if (status == STATUS_OK) status = AParcel_writeInt32(out, policy);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, param.sched_priority);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, nice);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, sid != nullptr ? 1 : 0);
  if (status == STATUS_OK && sid != nullptr) {
    status = AParcel_writeString(out, sid, static_cast<int32_t>(std::strlen(sid)));
  }
  return status;
}

binder_status_t useObjects(const AParcel* in, AParcel* out) {
  int32_t marker = 0;
  int32_t again = 0;
  ndk::SpAIBinder callback;
  ndk::ScopedFileDescriptor fd;
  binder_status_t status = AParcel_readInt32(in, &marker);
  if (status == STATUS_OK) status = AParcel_readStrongBinder(in, callback.getR());
  if (status == STATUS_OK) status = ndk::AParcel_readRequiredParcelFileDescriptor(in, &fd);
  if (status == STATUS_OK) status = AParcel_readInt32(in, &again);
  if (status != STATUS_OK) return status;
  if (callback.get() == nullptr || again != marker) return STATUS_BAD_VALUE;
  std::string line = "marker " + std::to_string(marker) + "\n";
  if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return STATUS_FAILED_TRANSACTION;
  }
  if (!AIBinder_associateClass(callback.get(), gCallbackClass)) return STATUS_BAD_TYPE;
  ndk::ScopedAParcel request;
  status = AIBinder_prepareTransaction(callback.get(), request.getR());
  if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), marker);
  if (status != STATUS_OK) return status;
  ndk::ScopedAParcel reply;
  status = AIBinder_transact(callback.get(), kEcho, request.getR(), reply.getR(), 0);
  int32_t answer = 0;
  if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &answer);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, answer);
  return status;
}

std::mutex gLazyMutex;
std::vector<int32_t> gLazyCalls;  // of the active-services callback, under gLazyMutex

bool onActiveServices(bool hasClients, void*) {
  std::lock_guard<std::mutex> lock(gLazyMutex);
  gLazyCalls.push_back(hasClients ? 1 : 0);
  return false;
}

binder_status_t writeLazyState(AParcel* out) {
  std::vector<int32_t> calls;
  {
    std::lock_guard<std::mutex> lock(gLazyMutex);
    calls = gLazyCalls;
  }
  binder_status_t status = AParcel_writeInt32(out, static_cast<int32_t>(calls.size()));
  for (int32_t call : calls) {
    if (status == STATUS_OK) status = AParcel_writeInt32(out, call);
  }
  const bool withdrawn = AServiceManager_tryUnregister();
  if (withdrawn) AServiceManager_reRegister();
  if (status == STATUS_OK) status = AParcel_writeInt32(out, withdrawn ? 1 : 0);
  return status;
}

binder_status_t onProbeTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                AParcel* out) {
  switch (code) {
    case kProbe:
      return writeProbe(out);
    case kGet: {
      int32_t which = 0;
      binder_status_t status = AParcel_readInt32(in, &which);
      if (status != STATUS_OK) return status;
      if (which < 0 || which > kTokenless) return STATUS_BAD_VALUE;
      return AParcel_writeStrongBinder(out, gBinders[which]);
    }
    case kUseObjects:
      return useObjects(in, out);
    case kLazyState:
      return writeLazyState(out);
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

binder_status_t onEchoTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                               AParcel* out) {
  if (code != kEcho) return STATUS_UNKNOWN_TRANSACTION;
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status != STATUS_OK) return status;
  return AParcel_writeInt32(out, value + kEchoStep);
}

const char* kProbeNames[] = {"probe", "get", "useObjects", "lazyState"};

bool makeBinders() {
  gProbeClass = AIBinder_Class_define(kProbeDescriptor, onCreate, onDestroy, onProbeTransact);
  gExtensionClass =
      AIBinder_Class_define(kExtensionDescriptor, onCreate, onDestroy, onEchoTransact);
  gTokenlessClass =
      AIBinder_Class_define(kTokenlessDescriptor, onCreate, onDestroy, onEchoTransact);
  gCallbackClass = AIBinder_Class_define(kCallbackDescriptor, onCreate, onDestroy, onEchoTransact);
  if (gProbeClass == nullptr || gExtensionClass == nullptr || gTokenlessClass == nullptr ||
      gCallbackClass == nullptr) {
    return false;
  }
  AIBinder_Class_setTransactionCodeToFunctionNameMap(gProbeClass, kProbeNames, 4);
  AIBinder_Class_disableInterfaceTokenHeader(gTokenlessClass);
  for (int which = kSelf; which <= kNice; ++which) {
    gBinders[which] = AIBinder_new(gProbeClass, nullptr);
  }
  gBinders[kTokenless] = AIBinder_new(gTokenlessClass, nullptr);
  for (AIBinder* binder : gBinders) {
    if (binder == nullptr) return false;
  }
  AIBinder_setRequestingSid(gBinders[kRequestingSid], true);
  AIBinder_setMinSchedulerPolicy(gBinders[kFifo], SCHED_FIFO, kFifoPriority);
  AIBinder_setMinSchedulerPolicy(gBinders[kNice], SCHED_OTHER, kNiceValue);
  AIBinder_setInheritRt(gBinders[kFifo], true);
  ndk::SpAIBinder extension(AIBinder_new(gExtensionClass, nullptr));
  return extension.get() != nullptr &&
         AIBinder_setExtension(gBinders[kSelf], extension.get()) == STATUS_OK;
}

int servePolled() {
  int fd = -1;
  binder_status_t status = ABinderProcess_setupPolling(&fd);
  if (status != STATUS_OK) {
    std::fprintf(stderr, "probe_service: setupPolling failed: %d\n", status);
    return 1;
  }
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    int n = poll(&ready, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("probe_service: poll");
      return 1;
    }
    status = ABinderProcess_handlePolledCommands();
    if (status != STATUS_OK) {
      std::fprintf(stderr, "probe_service: handlePolledCommands failed: %d\n", status);
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe_service INSTANCE [--polled]\n");
    return 2;
  }
  const bool polled = argc > 2 && std::strcmp(argv[2], "--polled") == 0;
  if (!makeBinders()) {
    std::fprintf(stderr, "probe_service: cannot make its binders\n");
    return 1;
  }
  int fd = -1;
  // Polling is set up before the first call, so that no other thread ever serves.
  if (polled && ABinderProcess_setupPolling(&fd) != STATUS_OK) {
    std::fprintf(stderr, "probe_service: cannot serve from a poll loop\n");
    return 1;
  }
  if (!polled) {
    ABinderProcess_setThreadPoolMaxThreadCount(3);
    ABinderProcess_startThreadPool();
  }
  binder_exception_t added = AServiceManager_addServiceWithFlags(
      gBinders[kSelf], argv[1], AServiceManager_AddServiceFlag::ADD_SERVICE_ALLOW_ISOLATED);
  if (added != EX_NONE) {
    std::fprintf(stderr, "probe_service: cannot register %s: exception %d\n", argv[1], added);
    return 1;
  }
  AServiceManager_forceLazyServicesPersist(true);
  AServiceManager_setActiveServicesCallback(onActiveServices, nullptr);
  const std::string lazy = std::string(argv[1]) + kLazySuffix;
  binder_status_t registered = AServiceManager_registerLazyService(gBinders[kSelf], lazy.c_str());
  if (registered != STATUS_OK) {
    std::fprintf(stderr, "probe_service: cannot register %s: status %d\n", lazy.c_str(),
                 registered);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (polled) return servePolled();
  ABinderProcess_joinThreadPool();
  return 0;
}
