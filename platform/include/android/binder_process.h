// The process's pool of threads that serve incoming transactions.
//
// Ownership: the pool belongs to the process and lives until it exits; nothing is handed to or
// taken from the caller.
// Threads: any thread. setThreadPoolMaxThreadCount must run before startThreadPool.
#pragma once

#include <android/binder_status.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the pool's threads in the background.
__attribute__((visibility("default"))) void ABinderProcess_startThreadPool(void);

// Sets how many threads the pool may grow to. False once the pool has started.
__attribute__((visibility("default"))) bool ABinderProcess_setThreadPoolMaxThreadCount(
    uint32_t numThreads);

// True once startThreadPool has run.
__attribute__((visibility("default"))) bool ABinderProcess_isThreadPoolStarted(void);

// Makes the calling thread serve transactions too; does not return in normal operation.
__attribute__((visibility("default"))) void ABinderProcess_joinThreadPool(void);

// For a process that serves from its own poll loop instead of a thread pool (API 31): *fd becomes
// readable when work waits for this process; the descriptor stays the platform's (never close
// it). STATUS_OK, or an error when the transport cannot serve this way now.
__attribute__((visibility("default"))) binder_status_t ABinderProcess_setupPolling(int* fd);

// Does the work that waits (incoming calls, reference changes, death notices) on the calling
// thread, the one that set up polling, and returns (API 31).
__attribute__((visibility("default"))) binder_status_t ABinderProcess_handlePolledCommands(void);

#ifdef __cplusplus
}  // extern "C"
#endif
