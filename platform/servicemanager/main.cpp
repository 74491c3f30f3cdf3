// binder-servicemanager: the context manager of a binder device. It serves
// android.os.IServiceManager at handle 0, so that processes using the driver transport find
// each other's services by name.
//
//   binder-servicemanager [--background] [DEVICE]
//
// DEVICE defaults to $BINDER_DEVICE, else /dev/binder. With --background the program returns
// once it serves (exit status 0), or fails with status 1, and keeps serving in a child process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver_process.h"
#include "service_manager_binder.h"
#include "service_registry.h"

namespace {

int serve(const std::string& device, int readyFd) {
  binder_host::driver::DriverProcess* process = binder_host::driver::DriverProcess::open(device);
  if (process == nullptr) return 1;
  // One looper thread is enough: the registry never calls out and answers at once.
  process->setThreadPoolMaxThreadCount(0);
  static binder_servicemanager::ServiceRegistry registry(geteuid());
  AIBinder* binder = binder_servicemanager::newServiceManagerBinder(&registry);
  if (binder == nullptr) {
    std::fprintf(stderr, "binder-servicemanager: out of memory\n");
    return 1;
  }
  binder_status_t status = process->becomeContextManager(binder);
  if (status != STATUS_OK) {
    std::fprintf(stderr, "binder-servicemanager: cannot become the context manager of %s%s\n",
                 device.c_str(),
                 status == STATUS_ALREADY_EXISTS ? ": another process already is" : "");
    return 1;
  }
  std::fprintf(stderr, "binder-servicemanager: serving %s\n", device.c_str());
  if (readyFd >= 0) {
    char ok = 1;
    (void)!write(readyFd, &ok, 1);
    close(readyFd);
  }
  process->joinThreadPool();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool background = false;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--background") == 0) {
      background = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: binder-servicemanager [--background] [DEVICE]\n");
      return 0;
    } else if (argv[i][0] == '-' || !device.empty()) {
      std::fprintf(stderr, "usage: binder-servicemanager [--background] [DEVICE]\n");
      return 2;
    } else {
      device = argv[i];
    }
  }
  if (device.empty()) {
    const char* env = std::getenv("BINDER_DEVICE");
    device = env != nullptr && env[0] != '\0' ? env : "/dev/binder";
  }
  if (!background) return serve(device, -1);

  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("binder-servicemanager: pipe");
    return 1;
  }
  pid_t child = fork();
  if (child < 0) {
    std::perror("binder-servicemanager: fork");
    return 1;
  }
  if (child == 0) {
    close(fds[0]);
    setsid();
    _exit(serve(device, fds[1]));
  }
  close(fds[1]);
  char ok = 0;
  ssize_t n = read(fds[0], &ok, 1);
  close(fds[0]);
  return n == 1 && ok == 1 ? 0 : 1;
}
