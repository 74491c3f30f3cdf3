// securecamera-service: serves the reference secure camera until SIGTERM or SIGINT.
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "registration_problem.h"
#include "secure_camera_service.h"
#include "service_options.h"

int main(int argc, char** argv) {
  securecamera::ServiceOptions options;
  std::string error;
  if (!securecamera::parseServiceOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "securecamera-service: %s\n%s", error.c_str(),
                 securecamera::serviceUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(securecamera::serviceUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("securecamera-service %s\n", SC_VERSION);
    return 0;
  }
  // --background: the parent waits here until the child is ready (binder state is per process,
  // so the fork comes before any of it).
  if (!binder_daemon::startInBackground(&options.readiness)) return 1;

  // The signals are taken by this thread alone, with sigwait; every thread started from here on
  // (binder threads, producers, sessions) inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-reply must not kill the service.
  signal(SIGPIPE, SIG_IGN);

  securecamera::ServiceConfig config;
  config.defaultRate = options.defaultRate;
  std::shared_ptr<securecamera::SecureCameraService> service =
      ndk::SharedRefBase::make<securecamera::SecureCameraService>(config);

  const std::string name = securecamera::serviceName(options.instance);
  ABinderProcess_setThreadPoolMaxThreadCount(options.maxThreads);
  ndk::SpAIBinder binder = service->asBinder();
  if (options.lazy) {
    binder_status_t status = AServiceManager_registerLazyService(binder.get(), name.c_str());
    if (status != STATUS_OK) {
      std::fprintf(stderr, "securecamera-service: cannot register %s as a lazy service: %s\n",
                   name.c_str(), securecamera::lazyRegistrationProblem(status).c_str());
      return 1;
    }
  } else {
    binder_exception_t added = AServiceManager_addService(binder.get(), name.c_str());
    if (added != EX_NONE) {
      std::fprintf(stderr, "securecamera-service: cannot register %s: %s\n", name.c_str(),
                   securecamera::registrationProblem(added).c_str());
      return 1;
    }
  }
  ABinderProcess_startThreadPool();
  std::printf("securecamera-service: serving %s (pid %d)\n", name.c_str(),
              static_cast<int>(getpid()));
  std::fflush(stdout);
  // Only now may anybody who waits call it: the name is registered.
  binder_daemon::notifyReady(options.readiness, "serving " + name);

  int signalNumber = 0;
  while (sigwait(&stopSignals, &signalNumber) != 0) {
  }
  binder_daemon::notifyStopping();
  std::printf("securecamera-service: %s, stopping\n",
              signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
  std::fflush(stdout);
  if (!service->shutdown()) {
    // A client that never returns from its callback holds its session's thread: leave without
    // waiting for it (its socket closes with the process). quick_exit runs no destructors under
    // that thread's feet, but the platform still removes the service's socket file.
    std::fprintf(stderr, "securecamera-service: a client is stuck in its callback; exiting\n");
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  return 0;
}
