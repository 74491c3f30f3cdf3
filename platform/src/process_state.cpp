// ABinderProcess_*: the thread pool of this process (see socket/thread_pool.h).
// With BINDER_DEVICE naming a binder device, each call goes to the kernel driver transport instead
// (driver/driver_thread_pool.h).
#include <android/binder_process.h>

#include "driver/driver_process.h"
#include "driver/driver_thread_pool.h"
#include "socket/thread_pool.h"

namespace driver = binder_host::driver;

extern "C" {

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  if (driver::driverSelected()) return driver::setThreadPoolMaxThreadCount(numThreads);
  return binder_host::socket_transport::poolSetMaxThreads(numThreads);
}

void ABinderProcess_startThreadPool(void) {
  if (driver::driverSelected()) return driver::startThreadPool();
  binder_host::socket_transport::poolStart();
}

bool ABinderProcess_isThreadPoolStarted(void) {
  if (driver::driverSelected()) return driver::isThreadPoolStarted();
  return binder_host::socket_transport::poolStarted();
}

void ABinderProcess_joinThreadPool(void) {
  if (driver::driverSelected()) return driver::joinThreadPool();
  binder_host::socket_transport::poolJoin();
}

}  // extern "C"
