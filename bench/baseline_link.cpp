/*
 * Hands one end of a fresh socketpair to another process and serves it there on a thread of its
 * own. openBaseline sends the request as one message with the descriptors attached as SCM_RIGHTS;
 * runBaselineHost receives it, sorts out the descriptors and passes them to serve.
 * setBaselineControl has to come first, since openBaseline fails while the control socket is -1.
 */
#include "baseline_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "raw_peer.h"
#include "rpc_peers.h"

namespace bench {
namespace {

std::mutex g_mutex;
int g_control = -1;

// Starts the server of `request` on `socket` on a thread of its own; it owns both descriptors.
void serve(const BaselineRequest& request, int socket, int shared_memory) {
  // The request is captured by value because the host loop's copy is gone once the next message is
  // read.
  std::thread([request, socket, shared_memory] {
    switch (request.kind) {
      case BaselineKind::kRaw: {
        RawShape shape;
        shape.request_bytes = request.request_bytes;
        shape.reply_bytes = request.reply_bytes;
        shape.pass_descriptor = request.pass_descriptor != 0;
        shape.shared_bytes = request.shared_bytes;
        shape.server_cpu = request.server_cpu;
        shape.contract_passes = request.contract_passes != 0;
        serveRaw(socket, shape, shared_memory);
        // Returning here skips the close after the switch: the raw server was given the shared
        // memory, the other kinds have no use for it.
        return;
      }
      case BaselineKind::kCapnp:
        serveCapnp(socket);
        break;
      case BaselineKind::kSdBus:
        serveSdBus(socket);
        break;
    }
    if (shared_memory >= 0) close(shared_memory);
  }).detach();
}

}  // namespace

void setBaselineControl(int control) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_control = control;
}

int openBaseline(const BaselineRequest& request, int shared_memory) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  int fds[2] = {pair[1], shared_memory};
  size_t fdCount = shared_memory >= 0 ? 2 : 1;
  iovec iov{const_cast<BaselineRequest*>(&request), sizeof(request)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(fds))];
  std::memset(control, 0, sizeof(control));
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  // Both lengths follow the real descriptor count, so a missing shared memory is not sent as -1.
  // With a 16-byte header and 4-byte ints, cmsg_len is 20 for one descriptor and 24 for two.
  msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
  std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * fdCount);
  ssize_t sent;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    sent = g_control < 0 ? -1 : sendmsg(g_control, &msg, MSG_NOSIGNAL);
  }
  // The message holds its own reference to this end. Keeping ours open would stop pair[0] from
  // seeing end-of-file when the server closes.
  close(pair[1]);
  if (sent != static_cast<ssize_t>(sizeof(request))) {
    close(pair[0]);
    return -1;
  }
  return pair[0];
}

void runBaselineHost(int control) {
  for (;;) {
    BaselineRequest request;
    iovec iov{&request, sizeof(request)};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 2)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof(space);
    ssize_t n = recvmsg(control, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    int fds[2] = {-1, -1};
    size_t count = 0;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
      if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
      // The payload length gives the number of descriptors: (24 - 16) / 4 = 2 with a 16-byte
      // header.
      size_t here = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < here; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
        if (count < 2) {
          fds[count++] = fd;
        } else {
          close(fd);
        }
      }
    }
    // A message of the wrong size or without a socket is dropped, and whatever descriptors came
    // with it are closed so they do not pile up in this long-lived loop.
    if (n != static_cast<ssize_t>(sizeof(request)) || fds[0] < 0) {
      for (int fd : fds) {
        if (fd >= 0) close(fd);
      }
      continue;
    }
    serve(request, fds[0], fds[1]);
  }
}

}  // namespace bench
