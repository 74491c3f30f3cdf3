#include "service_dump.h"

#include <sys/mman.h>
#include <unistd.h>

namespace securecamera_cli {

std::string captureDump(aidl::vendor::zorva::hardware::securecamera::ISecureCamera& camera,
                        const std::vector<std::string>& args, binder_status_t* status) {
  int fd = memfd_create("securecamera-dump", MFD_CLOEXEC);
  if (fd < 0) {
    *status = STATUS_NO_MEMORY;
    return {};
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  *status = camera.dump(fd, argv.data(), static_cast<uint32_t>(argv.size()));
  std::string text;
  if (*status == STATUS_OK && lseek(fd, 0, SEEK_SET) == 0) {
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace securecamera_cli
