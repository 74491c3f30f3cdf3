/* Opens a binder device and prints the protocol version the driver reports.
 * Exits 0 when the version is 8 (the 64-bit protocol), 1 otherwise.
 * Usage: binder-probe [device]   (default /dev/binder) */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define PROBE_BINDER_VERSION 0xc0046209u /* _IOWR('b', 9, struct { int32_t }) */

int main(int argc, char** argv) {
  const char* device = argc > 1 ? argv[1] : "/dev/binder";
  int fd = open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "binder-probe: open %s: %s\n", device, strerror(errno));
    return 1;
  }
  int32_t version = -1;
  if (ioctl(fd, PROBE_BINDER_VERSION, &version) != 0) {
    fprintf(stderr, "binder-probe: BINDER_VERSION on %s: %s\n", device, strerror(errno));
    close(fd);
    return 1;
  }
  close(fd);
  printf("binder-probe: %s protocol version %d\n", device, (int)version);
  return version == 8 ? 0 : 1;
}
