// A peer that speaks the socket protocol by hand, byte by byte, so that tests can send what a
// well-behaved process never would. Frames are built here from the documented layout, not
// with the transport's own encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace binder_test {

// A 32-byte frame header.
std::vector<uint8_t> rawHeader(uint32_t type, uint32_t code, uint32_t flags, uint32_t dataSize,
                               uint32_t objectCount, uint32_t fdCount, uint64_t target);
// A 16-byte object entry.
std::vector<uint8_t> rawObject(uint32_t offset, uint32_t kind, uint64_t id);

class RawPeer {
 public:
  // Connects to the socket file at `path`; fd() is -1 on failure.
  explicit RawPeer(const std::string& path);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int fd() const { return fd_; }

  // Sends the hello (handing over `regionFd` as this peer's receive region of `regionSize`
  // bytes, if it is not -1) and reads the 32-byte welcome; true if the service said STATUS_OK.
  // The region the service sends with its welcome goes to `*serviceRegion` (the caller closes
  // it), or is dropped when that is null.
  bool handshake(int regionFd = -1, uint64_t regionSize = 0, int* serviceRegion = nullptr);
  // Reads exactly `size` bytes from `fd` into `out`; false on end-of-file or error.
  static bool receive(int fd, size_t size, std::vector<uint8_t>* out);
  // Sends a plain hello (a refusing service may have closed already) and returns the status of
  // the welcome, or 1 if none arrived.
  int32_t handshakeStatus();
  // Sends `bytes` on `fd` with `fds` attached.
  static bool send(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds = {});
  // Opens a call socket: a socketpair whose other end goes to the service. Returns our end.
  int openChannel();
  // True once `fd` reads end-of-file (or a reset) within `seconds`; what else it reads is
  // discarded.
  static bool closedByPeer(int fd, int seconds = 5);

 private:
  int fd_ = -1;
  std::vector<int> channels_;
};

}  // namespace binder_test
