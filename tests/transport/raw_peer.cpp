// The hand-made protocol peer.
#include "raw_peer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor_message.h"

namespace binder_test {
namespace {

// Builds protocol frames byte by byte, low byte first, and exchanges them over Unix stream
// sockets, passing descriptors along as SCM_RIGHTS data. A peer connects on construction, greets
// the service with one of the handshake methods, and can then hand over call sockets on the same
// connection. Failures come back as return values, so a test decides whether a refusal is what it
// wanted. The peer owns its connection and its ends of the call sockets until it is destroyed.
void put32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put64(std::vector<uint8_t>* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The order of the put calls is the wire layout: six 4-byte fields and the 8-byte target, 6 * 4 +
// 8 = 32 bytes.
std::vector<uint8_t> rawHeader(uint32_t type, uint32_t code, uint32_t flags, uint32_t dataSize,
                               uint32_t objectCount, uint32_t fdCount, uint64_t target) {
  std::vector<uint8_t> out;
  put32(&out, type);
  put32(&out, code);
  put32(&out, flags);
  put32(&out, dataSize);
  put32(&out, objectCount);
  put32(&out, fdCount);
  put64(&out, target);
  return out;
}

std::vector<uint8_t> rawObject(uint32_t offset, uint32_t kind, uint64_t id) {
  std::vector<uint8_t> out;
  put32(&out, offset);
  put32(&out, kind);
  put64(&out, id);
  return out;
}

RawPeer::RawPeer(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, because the copy below also writes the
  // terminating null.
  if (path.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawPeer::~RawPeer() {
  // Callers of openChannel() must not close what it returned: a second close here could hit a
  // descriptor number that has been reused.
  for (int channel : channels_) close(channel);
  if (fd_ >= 0) close(fd_);
}

bool RawPeer::send(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
  return binder_test::sendWithDescriptors(fd, bytes, fds) == static_cast<ssize_t>(bytes.size());
}

namespace {

// The status of a 32-byte welcome, or 1 if it is not one.
int32_t welcomeStatus(const std::vector<uint8_t>& welcome) {
  if (welcome[0] != 4) return 1;
  uint32_t status = 0;
  // Starts from the highest byte, so bytes 01 02 00 00 give 0x0201, or 513, and four FF bytes give
  // -1.
  for (int i = 3; i >= 0; --i) status = (status << 8) | welcome[4 + i];
  return static_cast<int32_t>(status);
}

}  // namespace

bool RawPeer::handshake(int regionFd, uint64_t regionSize, int* serviceRegion) {
  // With a region, the descriptor count is 1 and the region's size travels in the target field.
  bool sent = regionFd < 0 ? send(fd_, rawHeader(3, 1, 0, 0, 0, 0, 0))
                           : send(fd_, rawHeader(3, 1, 0, 0, 0, 1, regionSize), {regionFd});
  if (!sent) return false;
  std::vector<uint8_t> welcome(32);
  if (serviceRegion != nullptr) {
    *serviceRegion = -1;
    iovec iov{welcome.data(), welcome.size()};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_WAITALL stands in for the loop in receive(), which cannot collect a descriptor.
    if (recvmsg(fd_, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL) != 32) return false;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    if (cmsg != nullptr && cmsg->cmsg_type == SCM_RIGHTS) {
      std::memcpy(serviceRegion, CMSG_DATA(cmsg), sizeof(int));
    }
  } else if (!receive(fd_, 32, &welcome)) {
    // (recv() without room for ancillary data: the kernel closes the region's descriptor.)
    return false;
  }
  return welcomeStatus(welcome) == 0;
}

int32_t RawPeer::handshakeStatus() {
  send(fd_, rawHeader(3, 1, 0, 0, 0, 0, 0));
  std::vector<uint8_t> welcome;
  return receive(fd_, 32, &welcome) ? welcomeStatus(welcome) : 1;
}

bool RawPeer::receive(int fd, size_t size, std::vector<uint8_t>* out) {
  out->resize(size);
  size_t got = 0;
  // A stream may deliver the bytes in pieces, so one recv() is not enough.
  while (got < size) {
    ssize_t n = recv(fd, out->data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

int RawPeer::openChannel() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  bool sent = send(fd_, rawHeader(6, 0, 0, 0, 0, 1, 0), {pair[1]});
  // The message holds its own reference to this end. Keeping ours open would stop pair[0] from
  // reading end-of-file when the service closes its copy.
  close(pair[1]);
  if (!sent) {
    close(pair[0]);
    return -1;
  }
  channels_.push_back(pair[0]);
  return pair[0];
}

bool RawPeer::closedByPeer(int fd, int seconds) {
  timeval timeout{seconds, 0};
  // A recv() that times out returns -1 with EAGAIN, which ends the loop below with false. The
  // option stays set on the descriptor afterwards.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

}  // namespace binder_test
