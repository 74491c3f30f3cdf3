// The service registry: publishing binders under instance names and finding them.
//
// Ownership: addService borrows `binder` (the registry keeps its own reference while the process
// serves it). Every AIBinder* returned carries +1 for the caller. Threads: any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Publishes `binder` as `instance`. EX_NONE on success, an exception code otherwise.
__attribute__((visibility("default"))) binder_exception_t AServiceManager_addService(
    AIBinder* binder, const char* instance) __attribute__((warn_unused_result));

// The service registered as `instance`, or null at once if there is none; +1.
__attribute__((visibility("default"))) AIBinder* AServiceManager_checkService(const char* instance)
    __attribute__((warn_unused_result));

// Like checkService, but waits a few seconds for the service to appear; +1 or null.
__attribute__((visibility("default"))) AIBinder* AServiceManager_getService(const char* instance)
    __attribute__((warn_unused_result));

// Waits without limit for the service to appear; +1.
__attribute__((visibility("default"))) AIBinder* AServiceManager_waitForService(
    const char* instance) __attribute__((warn_unused_result));

// True if `instance` ("<interface descriptor>/<instance>") is declared in an installed VINTF
// manifest fragment (see AServiceManager_forEachDeclaredInstance), or a service is registered
// under it right now.
__attribute__((visibility("default"))) bool AServiceManager_isDeclared(const char* instance);

// Calls `callback` with each instance ("default", ...) that the installed VINTF manifest
// fragments declare for the interface descriptor `interface`, whether it runs or not, once each,
// on the calling thread before returning. The fragments are the *.xml files of the directory
// BINDER_VINTF_DIR names, else of <sysconfdir>/vintf/manifest of the installation (API 31).
__attribute__((visibility("default"))) void AServiceManager_forEachDeclaredInstance(
    const char* interface, void* context, void (*callback)(const char* instance, void* context));

// Registers `binder` as `instance` like AServiceManager_addService, as a lazy service: once no
// other process holds any of this process's lazy services, and stays so for the grace period
// (BINDER_LAZY_GRACE_MS milliseconds, default 5000), the process withdraws its lazy names and
// exits, unless AServiceManager_forceLazyServicesPersist(true) or the active-services callback
// took the change (API 31). Over sockets a listening socket handed over by socket activation
// (LISTEN_FDS) for the name's path is adopted instead of binding a new one. Over the kernel
// driver (BINDER_DEVICE) clients are not followed yet: lazy services there persist. The platform
// keeps its own reference to `binder` for the life of the process. Any thread. STATUS_OK, or the
// registry's refusal as a status: STATUS_UNEXPECTED_NULL for a null argument, STATUS_BAD_VALUE
// for a refused name, STATUS_ALREADY_EXISTS while another process serves the name,
// STATUS_PERMISSION_DENIED when the policy or the registry refuses this process.
__attribute__((visibility("default"))) binder_status_t AServiceManager_registerLazyService(
    AIBinder* binder, const char* instance);

// While `persist` is true the process keeps its lazy services and never exits for lack of
// clients; the active-services callback still hears of every change (API 31). Any thread.
__attribute__((visibility("default"))) void AServiceManager_forceLazyServicesPersist(bool persist);

// `callback(hasClients, context)` is called on a thread of the platform when the process's lazy
// services get their first client (true) and when the last one has been gone for the grace
// period (false), alternately, starting with true. Returning true says the callback handled the
// change: the process then neither withdraws nor exits by itself (it may call
// AServiceManager_tryUnregister and exit on its own). A null callback removes it (API 31).
__attribute__((visibility("default"))) void AServiceManager_setActiveServicesCallback(
    bool (*callback)(bool hasClients, void* context), void* context);

// Withdraws every lazy service of the process from the registry, unless one of them has a client
// now: then nothing is withdrawn and it returns false. New clients wait (over socket activation
// for the next start of the service) or do not find the names (API 31). Any thread.
__attribute__((visibility("default"))) bool AServiceManager_tryUnregister(void);

// Puts back the lazy services AServiceManager_tryUnregister withdrew (API 31). Any thread.
__attribute__((visibility("default"))) void AServiceManager_reRegister(void);

// Flags of AServiceManager_addServiceWithFlags.
#ifdef __cplusplus
enum AServiceManager_AddServiceFlag : uint32_t {
#else
enum AServiceManager_AddServiceFlag {
#endif
  // Processes in isolated sandboxes may look the service up too (passed on to the registry).
  ADD_SERVICE_ALLOW_ISOLATED = 1 << 0,
};
typedef enum AServiceManager_AddServiceFlag AServiceManager_AddServiceFlag;

// addService with flags (API 34).
__attribute__((visibility("default"))) binder_exception_t AServiceManager_addServiceWithFlags(
    AIBinder* binder, const char* instance, const AServiceManager_AddServiceFlag flags)
    __attribute__((warn_unused_result));

// Whether `instance` can be updated through an APEX module: never on a host (API 31).
__attribute__((visibility("default"))) bool AServiceManager_isUpdatableViaApex(
    const char* instance);

// Calls `callback` with the APEX module that can update `instance`, if there is one; on a host
// there is none, so it never calls it (API 34).
__attribute__((visibility("default"))) void AServiceManager_getUpdatableApexName(
    const char* instance, void* context, void (*callback)(const char*, void*));

#ifdef __cplusplus
}  // extern "C"
#endif
