// The service registry: publishing binders under instance names and finding them.
//
// Ownership: addService borrows `binder` (the registry keeps its own reference while the process
// serves it). Every AIBinder* returned carries +1 for the caller. Threads: any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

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

// True if a service is registered as `instance` right now.
__attribute__((visibility("default"))) bool AServiceManager_isDeclared(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
