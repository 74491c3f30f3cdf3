// ABinderProcess_*: the thread pool of this process (see socket/thread_pool.h).
#include <android/binder_process.h>

#include "socket/thread_pool.h"

extern "C" {

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  return binder_host::socket_transport::poolSetMaxThreads(numThreads);
}

void ABinderProcess_startThreadPool(void) {
  binder_host::socket_transport::poolStart();
}

bool ABinderProcess_isThreadPoolStarted(void) {
  return binder_host::socket_transport::poolStarted();
}

void ABinderProcess_joinThreadPool(void) {
  binder_host::socket_transport::poolJoin();
}

}  // extern "C"
