/*
 * Implements both ends of the raw exchange: the RawPeer constructor asks the service for a serving
 * thread, and serveRaw is the loop that thread runs. Both sides derive their buffer sizes from the
 * same RawShape, since the stream has no framing and each side simply counts bytes. In the
 * one-copy form the payload moves through a shared memfd mapping, and the socket reply tells the
 * client that the copy is complete. Closing the client's socket ends the server's loop.
 */
#include "raw_peer.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "baseline_link.h"
#include "thread_placement.h"

namespace bench {
namespace {

// Sends all of `data`, the first chunk with `descriptor` attached when it is not -1.
bool sendAll(int socket, const uint8_t* data, size_t size, int descriptor) {
  size_t sent = 0;
  bool attach = descriptor >= 0;
  // A short send only advances `sent`, and the loop goes on with the rest. The `attach` term makes
  // it run once even for zero bytes when a descriptor is waiting.
  while (sent < size || attach) {
    iovec iov{const_cast<uint8_t*>(data) + sent, size - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (attach) {
      std::memset(control, 0, sizeof(control));
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_RIGHTS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(cmsg), &descriptor, sizeof(int));
    }
    // MSG_NOSIGNAL turns a send to a closed peer into an error return. Without it SIGPIPE would by
    // default end the process.
    ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
    // The descriptor goes out with the first successful send only. Left set, it would be
    // duplicated in the receiver on each further chunk.
    attach = false;
  }
  return true;
}

// Receives exactly `size` bytes; closes every descriptor that arrives with them. False on EOF or
// error.
bool receiveAll(int socket, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    iovec iov{data + got, size - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Received descriptors are already open in this process, so they are closed before the
    // end-of-stream check and cannot pile up over many round trips.
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
      if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
        close(fd);
      }
    }
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// An empty request would let the server answer without waiting.
size_t requestBytes(const RawShape& shape) {
  return shape.request_bytes == 0 ? 1 : shape.request_bytes;
}

void* mapShared(int memfd, size_t bytes) {
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  return map == MAP_FAILED ? nullptr : map;
}

}  // namespace

// Any failure leaves socket_ at -1, which is what ok() tests, so a half-built peer can still be
// destroyed normally.
RawPeer::RawPeer(const RawShape& shape)
    : shape_(shape), request_(requestBytes(shape), 0x5a), reply_(shape.reply_bytes, 0xa5) {
  BaselineRequest request;
  request.kind = BaselineKind::kRaw;
  request.pass_descriptor = shape.pass_descriptor ? 1 : 0;
  request.request_bytes = request_.size();
  request.reply_bytes = shape.reply_bytes;
  request.shared_bytes = shape.shared_bytes;
  request.server_cpu = shape.server_cpu;
  request.contract_passes = shape.contract_passes ? 1 : 0;
  // Stays empty without contract passes, and roundTrip uses that to skip the copy out.
  if (shape.contract_passes) copiedOut_.assign(shape.shared_bytes, 0);
  int memfd = -1;
  if (shape.shared_bytes > 0) {
    memfd = memfd_create("bench-one-copy", MFD_CLOEXEC);
    if (memfd < 0 || ftruncate(memfd, static_cast<off_t>(shape.shared_bytes)) != 0 ||
        (shared_ = mapShared(memfd, shape.shared_bytes)) == nullptr) {
      if (memfd >= 0) close(memfd);
      return;
    }
  }
  socket_ = openBaseline(request, memfd);
  // The mapping stays valid after its descriptor is closed, so the client keeps only the pointer.
  if (memfd >= 0) close(memfd);
  // The first exchange also waits for the service's thread to start.
  if (socket_ >= 0 && !roundTrip(-1)) {
    close(socket_);
    socket_ = -1;
  }
}

RawPeer::~RawPeer() {
  if (socket_ >= 0) close(socket_);
  if (shared_ != nullptr) munmap(shared_, shape_.shared_bytes);
}

// Sends before it receives, so one request is outstanding at a time. A descriptor is ignored
// unless the shape passes one.
bool RawPeer::roundTrip(int descriptor) {
  if (!ok()) return false;
  if (!sendAll(socket_, request_.data(), request_.size(),
               shape_.pass_descriptor ? descriptor : -1)) {
    return false;
  }
  if (!receiveAll(socket_, reply_.data(), reply_.size())) return false;
  // Safe to read only after the reply, because the server finishes writing the shared memory
  // before it sends.
  if (!copiedOut_.empty()) std::memcpy(copiedOut_.data(), shared_, copiedOut_.size());
  return true;
}

// Takes ownership of both descriptors and closes them on every path.
void serveRaw(int socket, const RawShape& shape, int shared_memory) {
  if (shape.server_cpu >= 0) pinCallingThread(shape.server_cpu);
  std::vector<uint8_t> request(requestBytes(shape));
  std::vector<uint8_t> reply(shape.reply_bytes, 0xa5);
  std::vector<uint8_t> source(shape.shared_bytes, 0xa5);
  void* shared = nullptr;
  if (shape.shared_bytes > 0) shared = mapShared(shared_memory, shape.shared_bytes);
  // If mapping fails the loop is skipped and the socket closed, so the client's first exchange
  // fails instead of hanging.
  if (shape.shared_bytes == 0 || shared != nullptr) {
    while (receiveAll(socket, request.data(), request.size())) {
      if (shape.contract_passes) std::memset(source.data(), 0, source.size());
      if (shared != nullptr) std::memcpy(shared, source.data(), source.size());
      if (!sendAll(socket, reply.data(), reply.size(), -1)) break;
    }
  }
  if (shared != nullptr) munmap(shared, shape.shared_bytes);
  if (shared_memory >= 0) close(shared_memory);
  close(socket);
}

}  // namespace bench
