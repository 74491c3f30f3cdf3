// AServiceManager_*: forwards to the process's transport (transport_selector.h), the one wait
// for a service to appear, and the reason of a failed lookup on stderr.
#include <android/binder_manager.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "declared_instances.h"
#include "seam/platform_log.h"
#include "seam/process_transport.h"
#include "seam/transport_selector.h"

namespace binder_host {
namespace {

constexpr auto kGetServiceWait = std::chrono::seconds(5);
constexpr size_t kReasonsRemembered = 64;

// Says why a lookup failed, once per reason in the process's life (so a caller that asks again
// and again, or many names, cannot flood stderr).
void reportOnce(const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string>* told = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (told->count(reason) != 0 || told->size() >= kReasonsRemembered) return;
    told->insert(reason);
  }
  logLine("%s", reason.c_str());
}

// One lookup; a failure's reason on stderr when `report` says which.
enum class Report { kNothing, kRefusals, kAll };
AIBinder* lookUp(ProcessTransport& transport, const char* instance, ProcessTransport::LookUp how,
                 Report report) {
  AIBinder* binder = nullptr;
  std::string reason;
  binder_status_t status = transport.lookUpService(instance, &binder, &reason, how);
  if (status != STATUS_OK && status != STATUS_UNEXPECTED_NULL &&
      (report == Report::kAll ||
       (report == Report::kRefusals && status != STATUS_NAME_NOT_FOUND))) {
    reportOnce(reason);
  }
  return binder;
}

}  // namespace

AIBinder* waitForService(ProcessTransport& transport, const char* instance,
                         std::chrono::steady_clock::duration limit) {
  if (instance == nullptr) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A service manager that is still starting, or a service that is still publishing, is asked
  // again: soon at first, then every 100 ms.
  auto pause = std::chrono::milliseconds(5);
  // A refusal is said at once; plain absence only when the wait gives up.
  Report report = Report::kRefusals;
  for (;;) {
    const bool last = limit != std::chrono::steady_clock::duration::zero() &&
                      std::chrono::steady_clock::now() >= deadline;
    if (AIBinder* service = lookUp(transport, instance, ProcessTransport::LookUp::kWaiting,
                                   last ? Report::kAll : report)) {
      return service;
    }
    report = Report::kNothing;
    if (last) return nullptr;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

}  // namespace binder_host

extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
  return binder_host::processTransport().addService(binder, instance);
}

AIBinder* AServiceManager_checkService(const char* instance) {
  return binder_host::lookUp(binder_host::processTransport(), instance,
                             binder_host::ProcessTransport::LookUp::kNow,
                             binder_host::Report::kAll);
}

AIBinder* AServiceManager_getService(const char* instance) {
  return binder_host::waitForService(binder_host::processTransport(), instance,
                                     binder_host::kGetServiceWait);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
  return binder_host::waitForService(binder_host::processTransport(), instance,
                                     std::chrono::steady_clock::duration::zero());
}

bool AServiceManager_isDeclared(const char* instance) {
  if (instance == nullptr) return false;
  for (const binder_host::DeclaredInstance& declared : binder_host::declaredInstances()) {
    if (declared.interface + "/" + declared.instance == instance) return true;
  }
  return binder_host::processTransport().isDeclared(instance);
}

void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char* instance,
                                                              void* context)) {
  if (interface == nullptr || callback == nullptr) return;
  std::vector<std::string> seen;
  for (const binder_host::DeclaredInstance& declared : binder_host::declaredInstances()) {
    if (declared.interface != interface) continue;
    // Two fragments may declare one instance: it is one instance.
    if (std::find(seen.begin(), seen.end(), declared.instance) != seen.end()) continue;
    seen.push_back(declared.instance);
    callback(declared.instance.c_str(), context);
  }
}

binder_exception_t AServiceManager_addServiceWithFlags(AIBinder* binder, const char* instance,
                                                       const AServiceManager_AddServiceFlag flags) {
  return binder_host::processTransport().addServiceWithFlags(binder, instance,
                                                             static_cast<uint32_t>(flags));
}

// No service of a host is updated through an APEX module.
bool AServiceManager_isUpdatableViaApex(const char* /*instance*/) {
  return false;
}

void AServiceManager_getUpdatableApexName(const char* /*instance*/, void* /*context*/,
                                          void (* /*callback*/)(const char*, void*)) {}

}  // extern "C"
