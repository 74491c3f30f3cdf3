// A list of descriptors this process owns and has not handed to anyone yet.
//
// Whatever is still in the list when it goes away is closed, so a descriptor that arrived from a
// peer and was never given to a caller cannot leak. Threads: one owner at a time.
#pragma once

#include <utility>
#include <vector>

#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

class OwnedFds {
 public:
  OwnedFds() = default;
  ~OwnedFds() { closeAll(); }
  OwnedFds(const OwnedFds&) = delete;
  OwnedFds& operator=(const OwnedFds&) = delete;
  OwnedFds(OwnedFds&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }
  OwnedFds& operator=(OwnedFds&& other) noexcept {
    if (this != &other) {
      closeAll();
      fds_ = std::move(other.fds_);
      other.fds_.clear();
    }
    return *this;
  }

  void add(int fd) { fds_.push_back(fd); }
  size_t size() const { return fds_.size(); }
  bool empty() const { return fds_.empty(); }
  // Descriptor `index`, still owned by the list.
  int at(size_t index) const { return fds_[index]; }
  // Gives descriptor `index` to the caller; the list no longer closes it.
  int release(size_t index) { return std::exchange(fds_[index], -1); }
  void closeAll() {
    for (int fd : fds_) {
      if (fd >= 0) sysOps().close(fd);
    }
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

}  // namespace socket_transport
}  // namespace binder_host
