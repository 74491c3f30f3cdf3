/*
 * Forwards each call to whatever DriverProcess::get() returns, asking for it afresh every time, so
 * no pointer is kept here and each function handles a null result itself.
 */
#include "driver_thread_pool.h"

#include "driver_process.h"

namespace binder_host::driver {

bool setThreadPoolMaxThreadCount(uint32_t count) {
  DriverProcess* process = DriverProcess::get();
  return process != nullptr && process->setThreadPoolMaxThreadCount(count);
}

void startThreadPool() {
  if (DriverProcess* process = DriverProcess::get()) process->startThreadPool();
}

bool isThreadPoolStarted() {
  DriverProcess* process = DriverProcess::get();
  return process != nullptr && process->isThreadPoolStarted();
}

void joinThreadPool() {
  if (DriverProcess* process = DriverProcess::get()) process->joinThreadPool();
}

}  // namespace binder_host::driver
