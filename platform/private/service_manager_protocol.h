// android.os.IServiceManager as this platform speaks it over the driver: the descriptor, the
// transaction codes of its methods (1 plus the method's index) and the dump priorities. Shared by
// the client side (driver_service_manager.cpp) and binder-servicemanager
// (platform/servicemanager/).
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>

namespace binder_host::service_manager {

constexpr const char* kDescriptor = "android.os.IServiceManager";

// getService answers at once, like checkService.
constexpr transaction_code_t kGetService = 1;
constexpr transaction_code_t kCheckService = 2;
constexpr transaction_code_t kAddService = 3;
constexpr transaction_code_t kListServices = 4;
constexpr transaction_code_t kIsDeclared = 7;
// registerClientCallback(String name, IBinder service, IClientCallback callback): the process
// that registered `name` as `service` asks to hear, through `callback`, whenever other processes
// start or stop holding the service (a lazy service).
constexpr transaction_code_t kRegisterClientCallback = 12;
// tryUnregisterService(String name, IBinder service): the registrant withdraws `name`; refused
// with EX_ILLEGAL_STATE while another process holds the service.
constexpr transaction_code_t kTryUnregisterService = 13;
// ServiceDebugInfo[]: int32 count, then each element as a structured parcelable (int32 size
// counting itself, String name, int32 debugPid: the pid that registered the name), without the
// presence marker of a nullable one.
constexpr transaction_code_t kGetServiceDebugInfo = 14;
// The highest method code; the methods between that are not served answer
// EX_UNSUPPORTED_OPERATION.
constexpr transaction_code_t kLastMethod = 14;

// android.os.IClientCallback, a one-way interface the service manager calls: code 1
// onClients(IBinder registered, boolean hasClients).
constexpr const char* kClientCallbackDescriptor = "android.os.IClientCallback";
constexpr transaction_code_t kOnClients = 1;

constexpr int32_t kDumpPriorityDefault = 8;
constexpr int32_t kDumpPriorityAll = 15;

}  // namespace binder_host::service_manager
