// ABinderProcess_*: forwards to the thread pool of the process's transport
// (transport_selector.h).
#include <android/binder_process.h>

#include "seam/transport_selector.h"

extern "C" {

// Passes each thread pool and polling call to the process's transport and keeps no state here, so
// pool size, start and polling rules are the transport's.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  return binder_host::processTransport().setThreadPoolMaxThreadCount(numThreads);
}

void ABinderProcess_startThreadPool(void) {
  binder_host::processTransport().startThreadPool();
}

bool ABinderProcess_isThreadPoolStarted(void) {
  return binder_host::processTransport().isThreadPoolStarted();
}

void ABinderProcess_joinThreadPool(void) {
  binder_host::processTransport().joinThreadPool();
}

binder_status_t ABinderProcess_setupPolling(int* fd) {
  // Refused here, so the transport is always given a place to store the descriptor.
  if (fd == nullptr) return STATUS_UNEXPECTED_NULL;
  return binder_host::processTransport().setupPolling(fd);
}

binder_status_t ABinderProcess_handlePolledCommands(void) {
  return binder_host::processTransport().handlePolledCommands();
}

}  // extern "C"
