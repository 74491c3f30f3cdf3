#include "raw_peer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {
namespace {

// Sends all of `data`, the first chunk with `descriptor` attached when it is not -1.
bool sendAll(int socket, const uint8_t* data, size_t size, int descriptor) {
  size_t sent = 0;
  bool attach = descriptor >= 0;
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
    ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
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

// The child's whole life: only system calls on buffers made before the fork.
[[noreturn]] void serve(int socket, uint8_t* request, size_t request_bytes, const uint8_t* reply,
                        size_t reply_bytes) {
  while (receiveAll(socket, request, request_bytes)) {
    if (!sendAll(socket, reply, reply_bytes, -1)) break;
  }
  _exit(0);
}

}  // namespace

RawPeer::RawPeer(const RawShape& shape)
    : shape_(shape), request_(shape.request_bytes, 0x5a), reply_(shape.reply_bytes, 0xa5) {
  // An empty request would let the child answer without waiting.
  if (request_.empty()) request_.resize(1, 0x5a);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return;
  }
  if (pid == 0) {
    // Keep only our end: descriptors inherited from the benchmark process (binder sockets among
    // them) must not be held open by this child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int own = pair[1];
    if (own > 3) close_range(3, static_cast<unsigned>(own) - 1, 0);
    close_range(static_cast<unsigned>(own) + 1, ~0U, 0);
    serve(own, request_.data(), request_.size(), reply_.data(), reply_.size());
  }
  close(pair[1]);
  socket_ = pair[0];
  child_ = pid;
}

RawPeer::~RawPeer() {
  if (socket_ >= 0) close(socket_);
  if (child_ > 0) {
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool RawPeer::roundTrip(int descriptor) {
  if (!ok()) return false;
  if (!sendAll(socket_, request_.data(), request_.size(),
               shape_.pass_descriptor ? descriptor : -1)) {
    return false;
  }
  return receiveAll(socket_, reply_.data(), reply_.size());
}

}  // namespace bench
