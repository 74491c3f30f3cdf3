// The process's pool of threads that serve incoming transactions.
//
// Ownership: the pool belongs to the process and lives until it exits; nothing is handed to or
// taken from the caller.
// Threads: any thread. setThreadPoolMaxThreadCount must run before startThreadPool.
#pragma once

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

#ifdef __cplusplus
}  // extern "C"
#endif
