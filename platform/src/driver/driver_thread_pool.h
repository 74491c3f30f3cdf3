// ABinderProcess_* for the driver transport: the thread pool of the process's driver. Without a
// usable device they do nothing (and report false).
//
// Threads: any thread.
#pragma once

#include <cstdint>

namespace binder_host::driver {

bool setThreadPoolMaxThreadCount(uint32_t count);
void startThreadPool();
bool isThreadPoolStarted();
// Serves transactions on the calling thread; returns only if the device fails.
void joinThreadPool();

}  // namespace binder_host::driver
