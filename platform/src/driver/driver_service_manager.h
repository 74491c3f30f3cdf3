// The service registry over the driver: calls to android.os.IServiceManager behind handle 0.
//
// Ownership: addService borrows `binder` (the service manager keeps its own reference); every
// AIBinder* returned carries +1 for the caller. Threads: any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <string>
#include <vector>

namespace binder_host::driver {

// The methods of android.os.IServiceManager this platform uses (transaction codes).
constexpr transaction_code_t kGetServiceTransaction = 1;
constexpr transaction_code_t kCheckServiceTransaction = 2;
constexpr transaction_code_t kAddServiceTransaction = 3;
constexpr transaction_code_t kListServicesTransaction = 4;
constexpr transaction_code_t kIsDeclaredTransaction = 7;
constexpr transaction_code_t kGetServiceDebugInfoTransaction = 14;
constexpr const char* kServiceManagerDescriptor = "android.os.IServiceManager";
constexpr int32_t kDumpPriorityDefault = 8;
constexpr int32_t kDumpPriorityAll = 15;

// EX_NONE once `instance` names `binder`; EX_NULL_POINTER for a null argument,
// EX_TRANSACTION_FAILED when the service manager cannot be reached, or the exception it raised.
binder_exception_t addService(AIBinder* binder, const char* instance);
// The binder registered as `instance`, null at once if none.
AIBinder* checkService(const char* instance);
// Like checkService, waiting up to `waitMs` milliseconds for it to appear (-1: no limit).
AIBinder* waitService(const char* instance, int waitMs);
// True if `instance` is registered now.
bool isDeclared(const char* instance);
// Every registered name, in the service manager's order.
binder_status_t listServices(std::vector<std::string>* names);

struct ServiceDebugInfo {
  std::string name;
  int32_t pid = -1;  // of the registering process, as the service manager knows it
};
// Every registration with its process (getServiceDebugInfo). A service manager that does not
// answer it (an exception or an unknown code) gets the names of listServices with pid -1.
binder_status_t listServiceDebugInfo(std::vector<ServiceDebugInfo>* services);

}  // namespace binder_host::driver
