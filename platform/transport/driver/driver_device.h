// One open binder device: the file descriptor, the checked protocol version and the read-only
// mapping the driver writes received transactions into.
//
// Every system call of the driver transport is made here: opening, mapping and releasing the
// device, its ioctls, and closing the descriptors the driver installed for received FD objects
// that no parcel took over (a parcel that took one closes it itself). The one other call is
// getpid, with which driver_process.cpp notices that it runs in a child of a fork.
//
// Ownership: the device owns its descriptor and mapping and releases both when destroyed.
// Threads: every method may be called from any thread at once (each thread talks to the driver
// for itself; the driver tells threads apart). The methods are virtual so that a test can stand
// in for the kernel, which does not run everywhere, or make a call fail on demand.
#pragma once

#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver_protocol.h"
#include "transaction_buffer.h"

namespace binder_host::driver {

class DriverDevice {
 public:
  // Opens `path`, requires protocol version 8 and maps the receive buffer. On failure returns
  // null and a message in `*error`.
  static std::unique_ptr<DriverDevice> open(const std::string& path, std::string* error);

  virtual ~DriverDevice();
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;

  // BINDER_WRITE_READ, retried while interrupted. 0 or -errno.
  virtual int writeRead(WriteRead* wr) const;
  // Writes `size` bytes of commands and reads nothing. 0 or -errno.
  virtual int writeOnly(const uint8_t* commands, size_t size) const;
  virtual int setMaxThreads(uint32_t count) const;
  // BINDER_SET_CONTEXT_MGR_EXT with the node `object` names. 0 or -errno.
  virtual int becomeContextManager(const FlatObject& object) const;
  // BINDER_GET_NODE_INFO_FOR_REF: how many strong references every process together holds on
  // the node behind `handle` (this process's own included). 0 or -errno; the driver answers only
  // the context manager (-EPERM otherwise) and -EINVAL for a handle this process does not hold.
  virtual int strongReferences(uint32_t handle, uint32_t* count) const;
  // BINDER_THREAD_EXIT for the calling thread.
  virtual void threadExit() const;
  // Closes `fd`, a descriptor the driver installed in this process for an FD object of a received
  // buffer, when the buffer is refused or its objects are not wanted. Each is closed once.
  virtual void closeReceived(int fd) const;

  // True if the driver has work for the calling thread now (poll(2) with no wait): for a poll
  // loop, which must not block in a read.
  virtual bool readable() const;
  // True if the kernel can hand the driver a sender's security context (a security module with
  // security ids, SELinux or Smack, is active; /sys/kernel/security/lsm says). Elsewhere the
  // driver fails every transaction to a node that asks for it (an AppArmor-only kernel labels
  // processes but gives no security id), so no node asks. Read once.
  virtual bool labelsTransactions() const;
  // The device descriptor, for a poll loop to wait on (-1 for a stand-in).
  int fd() const { return fd_; }

  const MappedRegion& region() const { return region_; }
  const std::string& path() const { return path_; }

 protected:
  // A device without descriptor whose receive buffer is `region` (for stand-ins).
  DriverDevice(const MappedRegion& region, std::string path);

 private:
  DriverDevice(int fd, void* map, size_t mapSize, std::string path);

  const int fd_;
  void* const map_;
  const MappedRegion region_;
  const std::string path_;
};

}  // namespace binder_host::driver
