#include "driver_service_manager.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "driver_process.h"
#include "seam/interface_token.h"
#include "seam/string_allocator.h"
#include "seam/transport_selector.h"
#include "service_manager_protocol.h"

namespace binder_host::driver {
namespace {

// Starts a request to the service manager: its interface token.
binder_status_t beginRequest(ndk::ScopedAParcel* request) {
  request->set(AParcel_create());
  if (request->get() == nullptr) return STATUS_NO_MEMORY;
  return writeInterfaceToken(request->get(), service_manager::kDescriptor);
}

binder_status_t writeName(AParcel* parcel, const char* name) {
  return AParcel_writeString(parcel, name, static_cast<int32_t>(std::strlen(name)));
}

// Sends `request` to handle 0 and reads the status header of the reply: STATUS_OK with the reply
// positioned after it, a transport error, or STATUS_FAILED_TRANSACTION with `*exception` set to
// the exception the service manager raised.
binder_status_t call(transaction_code_t code, const AParcel& request, ndk::ScopedAParcel* reply,
                     binder_exception_t* exception) {
  *exception = EX_NONE;
  DriverProcess* process = DriverProcess::get();
  if (process == nullptr) return STATUS_NO_INIT;
  reply->set(AParcel_create());
  if (reply->get() == nullptr) return STATUS_NO_MEMORY;
  binder_status_t status = process->transact(0, code, request, reply->get(), 0);
  if (status != STATUS_OK) return status;
  AStatus* remote = nullptr;
  status = AParcel_readStatusHeader(reply->get(), &remote);
  if (status != STATUS_OK) return status;
  ndk::ScopedAStatus owned(remote);
  if (!owned.isOk()) {
    *exception = owned.getExceptionCode();
    return STATUS_FAILED_TRANSACTION;
  }
  return STATUS_OK;
}

}  // namespace

binder_exception_t addService(AIBinder* binder, const char* instance, bool allowIsolated) {
  if (binder == nullptr || instance == nullptr) return EX_NULL_POINTER;
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status == STATUS_OK) status = writeName(request.get(), instance);
  if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
  if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), allowIsolated ? 1 : 0);
  if (status == STATUS_OK)
    status = AParcel_writeInt32(request.get(), service_manager::kDumpPriorityDefault);
  if (status != STATUS_OK) return EX_TRANSACTION_FAILED;
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  status = call(service_manager::kAddService, *request.get(), &reply, &exception);
  if (exception != EX_NONE) return exception;
  return status == STATUS_OK ? EX_NONE : EX_TRANSACTION_FAILED;
}

// Sends a request that carries only the instance name; STATUS_OK when the reply's status header
// was OK and `*reply` holds what follows it.
static binder_status_t callWithName(transaction_code_t code, const char* instance,
                                    ndk::ScopedAParcel* reply) {
  if (instance == nullptr) return STATUS_UNEXPECTED_NULL;
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status == STATUS_OK) status = writeName(request.get(), instance);
  if (status != STATUS_OK) return status;
  binder_exception_t exception = EX_NONE;
  return call(code, *request.get(), reply, &exception);
}

binder_status_t lookUpService(const char* instance, AIBinder** binder, std::string* reason,
                              bool waiting) {
  *binder = nullptr;
  if (instance == nullptr) {
    *reason = "no service name";
    return STATUS_UNEXPECTED_NULL;
  }
  const std::string quoted = std::string("service \"") + instance + "\"";
  const std::string where = "the service manager of " + selectedDevice();
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status == STATUS_OK) status = writeName(request.get(), instance);
  if (status != STATUS_OK) {
    *reason = quoted + ": cannot write the request: status " + std::to_string(status);
    return status;
  }
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  // getService tells the service manager that a client waits: it may start a declared service.
  status = call(waiting ? service_manager::kGetService : service_manager::kCheckService,
                *request.get(), &reply, &exception);
  if (exception == EX_SECURITY) {
    *reason =
        quoted + ": refused by policy of " + where + " (uid " + std::to_string(geteuid()) + ")";
    return STATUS_PERMISSION_DENIED;
  }
  if (status == STATUS_NO_INIT || status == STATUS_DEAD_OBJECT) {
    *reason = quoted + ": " + where + " cannot be reached (" +
              (status == STATUS_NO_INIT ? "the device cannot be used" : "nobody serves handle 0") +
              ")";
    return STATUS_NO_INIT;
  }
  if (status != STATUS_OK) {
    *reason = quoted + ": " + where + " failed the lookup: status " + std::to_string(status) +
              (exception != EX_NONE ? ", exception " + std::to_string(exception) : "");
    return status;
  }
  status = AParcel_readStrongBinder(reply.get(), binder);
  if (status != STATUS_OK) {
    *reason = quoted + ": " + where + " answered with no binder: status " + std::to_string(status);
    return status;
  }
  if (*binder == nullptr) {
    *reason = quoted + ": nobody serves it at " + where;
    return STATUS_NAME_NOT_FOUND;
  }
  return STATUS_OK;
}

namespace {

// A request of the lazy-service methods: the name, the service's binder, and what `more` adds.
template <typename More>
binder_exception_t callForService(transaction_code_t code, const char* instance, AIBinder* binder,
                                  More more) {
  if (instance == nullptr || binder == nullptr) return EX_NULL_POINTER;
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status == STATUS_OK) status = writeName(request.get(), instance);
  if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
  if (status == STATUS_OK) status = more(request.get());
  if (status != STATUS_OK) return EX_TRANSACTION_FAILED;
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  status = call(code, *request.get(), &reply, &exception);
  if (exception != EX_NONE) return exception;
  // A service manager that does not know the method.
  if (status == STATUS_UNKNOWN_TRANSACTION) return EX_UNSUPPORTED_OPERATION;
  return status == STATUS_OK ? EX_NONE : EX_TRANSACTION_FAILED;
}

}  // namespace

binder_exception_t registerClientCallback(const char* instance, AIBinder* binder,
                                          AIBinder* callback) {
  if (callback == nullptr) return EX_NULL_POINTER;
  return callForService(
      service_manager::kRegisterClientCallback, instance, binder,
      [&](AParcel* request) { return AParcel_writeStrongBinder(request, callback); });
}

binder_exception_t tryUnregisterService(const char* instance, AIBinder* binder) {
  return callForService(service_manager::kTryUnregisterService, instance, binder,
                        [](AParcel*) { return STATUS_OK; });
}

bool isDeclared(const char* instance) {
  ndk::ScopedAParcel reply;
  if (callWithName(service_manager::kIsDeclared, instance, &reply) != STATUS_OK) return false;
  int32_t declared = 0;
  return AParcel_readInt32(reply.get(), &declared) == STATUS_OK && declared != 0;
}

namespace {

// The reply of listServices: int32 count, then the names.
binder_status_t readNames(const AParcel* reply, std::vector<ServiceEntry>* found) {
  int32_t count = 0;
  binder_status_t status = AParcel_readInt32(reply, &count);
  if (status != STATUS_OK) return status;
  // Each name takes at least 8 bytes; a count beyond what remains is refused before reserving.
  int32_t remaining = AParcel_getDataSize(reply) - AParcel_getDataPosition(reply);
  if (count < 0 || count > remaining / 8) return STATUS_BAD_VALUE;
  found->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    ServiceEntry entry;
    status = AParcel_readString(reply, &entry.instance, stdStringAllocator);
    if (status != STATUS_OK) return status;
    found->push_back(std::move(entry));
  }
  return STATUS_OK;
}

// The reply of getServiceDebugInfo (service_manager_protocol.h). Each element is read inside
// the size it gives, and reading goes on at its end.
binder_status_t readDebugInfo(const AParcel* reply, std::vector<ServiceEntry>* found) {
  int32_t count = 0;
  binder_status_t status = AParcel_readInt32(reply, &count);
  if (status != STATUS_OK) return status;
  const int32_t size = AParcel_getDataSize(reply);
  // Each element takes at least 16 bytes (size, empty name, pid).
  if (count < 0 || count > (size - AParcel_getDataPosition(reply)) / 16) return STATUS_BAD_VALUE;
  found->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t start = AParcel_getDataPosition(reply);
    int32_t elementSize = 0;
    ServiceEntry entry;
    int32_t pid = 0;
    status = AParcel_readInt32(reply, &elementSize);
    if (status != STATUS_OK) return status;
    if (elementSize < 4 || elementSize > size - start) return STATUS_BAD_VALUE;
    status = AParcel_readString(reply, &entry.instance, stdStringAllocator);
    if (status == STATUS_OK) status = AParcel_readInt32(reply, &pid);
    if (status != STATUS_OK) return status;
    if (AParcel_getDataPosition(reply) > start + elementSize) return STATUS_BAD_VALUE;
    status = AParcel_setDataPosition(reply, start + elementSize);
    if (status != STATUS_OK) return status;
    entry.pid = pid > 0 ? static_cast<pid_t>(pid) : 0;
    found->push_back(std::move(entry));
  }
  return STATUS_OK;
}

}  // namespace

binder_status_t listServices(std::vector<ServiceEntry>* entries) {
  entries->clear();
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status != STATUS_OK) return status;
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  std::vector<ServiceEntry> found;
  status = call(service_manager::kGetServiceDebugInfo, *request.get(), &reply, &exception);
  if (status == STATUS_OK) {
    status = readDebugInfo(reply.get(), &found);
  } else if (status == STATUS_UNKNOWN_TRANSACTION || exception != EX_NONE) {
    // A service manager without getServiceDebugInfo: the names alone.
    status = beginRequest(&request);
    if (status == STATUS_OK)
      status = AParcel_writeInt32(request.get(), service_manager::kDumpPriorityAll);
    if (status == STATUS_OK)
      status = call(service_manager::kListServices, *request.get(), &reply, &exception);
    if (status == STATUS_OK) status = readNames(reply.get(), &found);
  }
  if (status != STATUS_OK) return status;
  std::sort(found.begin(), found.end(),
            [](const ServiceEntry& a, const ServiceEntry& b) { return a.instance < b.instance; });
  *entries = std::move(found);
  return STATUS_OK;
}

}  // namespace binder_host::driver
