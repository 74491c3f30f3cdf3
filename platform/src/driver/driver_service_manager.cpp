/*
 * Acts as an ordinary binder client of the service manager: a request is a parcel that opens with
 * the interface token and goes to handle 0 through the process's driver. Callers build it with
 * beginRequest and hand it to call, which consumes the status header so that they can start
 * reading at the payload. Lookups by name share callWithName, and waitService is a polling loop
 * over checkService. The two listing functions measure counts and sizes from the reply against the
 * bytes present before using them. No state is kept here between calls.
 */
#include "driver_service_manager.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "driver_process.h"
#include "interface_token.h"
#include "string_allocator.h"

namespace binder_host::driver {
namespace {

// Starts a request to the service manager: its interface token.
binder_status_t beginRequest(ndk::ScopedAParcel* request) {
  request->set(AParcel_create());
  if (request->get() == nullptr) return STATUS_NO_MEMORY;
  return writeInterfaceToken(request->get(), kServiceManagerDescriptor);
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
  // AParcel_readStatusHeader hands over a new AStatus; the scoped owner deletes it on both paths
  // below.
  ndk::ScopedAStatus owned(remote);
  if (!owned.isOk()) {
    *exception = owned.getExceptionCode();
    return STATUS_FAILED_TRANSACTION;
  }
  return STATUS_OK;
}

}  // namespace

binder_exception_t addService(AIBinder* binder, const char* instance) {
  if (binder == nullptr || instance == nullptr) return EX_NULL_POINTER;
  ndk::ScopedAParcel request;
  // Each write runs only if those before it succeeded. Their order is the order of the arguments
  // on the wire: name, binder, allowIsolated, dump priority.
  binder_status_t status = beginRequest(&request);
  if (status == STATUS_OK) status = writeName(request.get(), instance);
  if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
  if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), 0);  // allowIsolated
  if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), kDumpPriorityDefault);
  if (status != STATUS_OK) return EX_TRANSACTION_FAILED;
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  status = call(kAddServiceTransaction, *request.get(), &reply, &exception);
  // Looked at before the status, because call also returns STATUS_FAILED_TRANSACTION when an
  // exception was raised. Testing the status first would turn a precise answer such as EX_SECURITY
  // into EX_TRANSACTION_FAILED.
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

AIBinder* checkService(const char* instance) {
  ndk::ScopedAParcel reply;
  if (callWithName(kCheckServiceTransaction, instance, &reply) != STATUS_OK) return nullptr;
  AIBinder* binder = nullptr;
  // An OK reply may still hold a null binder, so the caller cannot tell an unregistered name from
  // a failed call.
  if (AParcel_readStrongBinder(reply.get(), &binder) != STATUS_OK) return nullptr;
  return binder;
}

AIBinder* waitService(const char* instance, int waitMs) {
  using Clock = std::chrono::steady_clock;
  // For a negative waitMs the deadline is simply now, but the loop then never tests it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  // The registry is asked again until the service appears; a service manager that is still
  // starting answers with a dead reply meanwhile.
  for (auto pause = std::chrono::milliseconds(5);;
       pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
    if (AIBinder* binder = checkService(instance)) return binder;
    // Tested after a lookup, so a wait of 0 still asks once. The pauses grow as 5, 10, 20, 40, 80,
    // 100 ms. With waitMs 12, and not counting the calls themselves, lookups fall at 0, 5 and 15
    // ms, and the third one ends the wait.
    if (waitMs >= 0 && Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(pause);
  }
}

bool isDeclared(const char* instance) {
  ndk::ScopedAParcel reply;
  if (callWithName(kIsDeclaredTransaction, instance, &reply) != STATUS_OK) return false;
  int32_t declared = 0;
  return AParcel_readInt32(reply.get(), &declared) == STATUS_OK && declared != 0;
}

binder_status_t listServices(std::vector<std::string>* names) {
  names->clear();
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), kDumpPriorityAll);
  if (status != STATUS_OK) return status;
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  status = call(kListServicesTransaction, *request.get(), &reply, &exception);
  if (status != STATUS_OK) return status;
  int32_t count = 0;
  status = AParcel_readInt32(reply.get(), &count);
  if (status != STATUS_OK) return status;
  // Each name takes at least 8 bytes; a count beyond what remains is refused before reserving.
  int32_t remaining = AParcel_getDataSize(reply.get()) - AParcel_getDataPosition(reply.get());
  // An empty name is a 4-byte length and a padded terminator, hence 8. With 40 bytes left a count
  // of 5 passes and 6 is refused; a corrupt count therefore cannot decide how much memory is
  // reserved.
  if (count < 0 || count > remaining / 8) return STATUS_BAD_VALUE;
  names->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    status = AParcel_readString(reply.get(), &name, stdStringAllocator);
    if (status != STATUS_OK) return status;
    names->push_back(std::move(name));
  }
  return STATUS_OK;
}

binder_status_t listServiceDebugInfo(std::vector<ServiceDebugInfo>* services) {
  services->clear();
  ndk::ScopedAParcel request;
  binder_status_t status = beginRequest(&request);
  if (status != STATUS_OK) return status;
  ndk::ScopedAParcel reply;
  binder_exception_t exception = EX_NONE;
  status = call(kGetServiceDebugInfoTransaction, *request.get(), &reply, &exception);
  // Any other transport error skips the fallback and is returned as it is.
  if (status == STATUS_UNKNOWN_TRANSACTION || exception != EX_NONE) {
    std::vector<std::string> names;
    status = listServices(&names);
    for (std::string& name : names) services->push_back(ServiceDebugInfo{std::move(name), -1});
    return status;
  }
  if (status != STATUS_OK) return status;
  int32_t count = 0;
  status = AParcel_readInt32(reply.get(), &count);
  if (status != STATUS_OK) return status;
  // Each entry takes at least 16 bytes (size, empty name, pid).
  const int32_t size = AParcel_getDataSize(reply.get());
  if (count < 0 || count > (size - AParcel_getDataPosition(reply.get())) / 16) {
    return STATUS_BAD_VALUE;
  }
  services->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t start = AParcel_getDataPosition(reply.get());
    int32_t entrySize = 0;
    ServiceDebugInfo info;
    status = AParcel_readInt32(reply.get(), &entrySize);
    if (status != STATUS_OK) return status;
    // start was taken before the size was read, so entrySize includes its own 4 bytes. Holding it
    // to size - start keeps start + entrySize within the reply and free of overflow.
    if (entrySize < 4 || entrySize > size - start) return STATUS_BAD_VALUE;
    status = AParcel_readString(reply.get(), &info.name, stdStringAllocator);
    if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &info.pid);
    if (status != STATUS_OK) return status;
    // The reads above are not bounded by the entry, so a name or pid that ran past its end is
    // caught here. The jump that follows passes over whatever comes after the pid: an entry at 100
    // with size 40 puts the next one at 140, even if its pid ended at 128.
    if (AParcel_getDataPosition(reply.get()) > start + entrySize) return STATUS_BAD_VALUE;
    status = AParcel_setDataPosition(reply.get(), start + entrySize);
    if (status != STATUS_OK) return status;
    services->push_back(std::move(info));
  }
  return STATUS_OK;
}

}  // namespace binder_host::driver
