// Client processes that hold sessions of a service, speaking the protocol by hand (raw_peer.h),
// the way many clients, or a hostile user, would:
//
//   binder_test_session_holder [--as-uid N] <socket path> <processes> <sessions> <how>
//
// It takes uid and gid N first (it starts as root), then forks until <processes> processes run,
// and each opens <sessions> sessions. <how>:
//   lookup            each session says hello and asks the root object for the service's binder
//                     on a channel of its own, so it holds a reference as a client does; then
//                     nothing more
//   byte-on-control   as lookup, then the first byte of a frame on the control socket
//   byte-on-channel   as lookup, then the first byte of a frame on its channel
//   trickle-control   as lookup, then a frame a byte a second on the control socket
//   trickle-channel   as lookup, then a frame a byte a second on its channel
//   byte-before-hello connects and sends the first byte of a hello, nothing more
// Each process prints "holding <n>" once its sessions are set up (n: those the service took:
// welcomed, or for byte-before-hello, connected), then "all closed" once the service has closed
// every one of them. Every process runs until it is killed, and dies with the first one.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raw_peer.h"

namespace {

using binder_test::rawHeader;
using binder_test::RawPeer;

constexpr uint32_t kTransaction = 1;
constexpr uint32_t kHello = 3;
constexpr uint32_t kRootCode = 1;

struct Held {
  std::unique_ptr<RawPeer> peer;
  int channel = -1;
  int attacked = -1;  // the socket the bytes go to
  size_t sent = 0;    // bytes of `frame` sent so far
  bool closed = false;
};

// The service's binder through the root object on a new channel; the reply is left unread (it
// holds the reference the service counts).
bool lookUp(Held* held) {
  held->channel = held->peer->openChannel();
  std::vector<uint8_t> reply;
  return held->channel >= 0 &&
         RawPeer::send(held->channel, rawHeader(kTransaction, kRootCode, 0, 0, 0, 0, 0)) &&
         RawPeer::receive(held->channel, 32, &reply) && reply[0] == 2;
}

bool sendByte(Held* held, const std::vector<uint8_t>& frame) {
  if (held->sent >= frame.size()) return true;
  std::vector<uint8_t> one(1, frame[held->sent++]);
  return RawPeer::send(held->attacked, one);
}

// True once the service closed `fd` (whatever it still had to say is read and dropped).
bool closedByService(int fd) {
  pollfd watched{fd, POLLIN, 0};
  if (poll(&watched, 1, 0) <= 0) return false;
  uint8_t buffer[4096];
  ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

int hold(const std::string& path, int sessions, const std::string& how) {
  const bool trickle = how.rfind("trickle", 0) == 0;
  const bool onChannel = how.find("channel") != std::string::npos;
  const bool beforeHello = how == "byte-before-hello";
  // A transaction announcing a little data: a well-formed start that never ends.
  const std::vector<uint8_t> frame = beforeHello
                                         ? rawHeader(kHello, 1, 0, 0, 0, 0, 0)
                                         : rawHeader(kTransaction, kRootCode, 0, 64, 0, 0, 0);
  std::vector<Held> held;
  for (int i = 0; i < sessions; ++i) {
    Held h;
    h.peer = std::make_unique<RawPeer>(path);
    if (h.peer->fd() < 0) continue;
    if (!beforeHello && (!h.peer->handshake() || !lookUp(&h))) continue;
    h.attacked = onChannel ? h.channel : h.peer->fd();
    if (how != "lookup" && !sendByte(&h, frame)) continue;
    held.push_back(std::move(h));
  }
  std::printf("holding %zu\n", held.size());
  std::fflush(stdout);
  bool saidClosed = false;
  for (;;) {
    sleep(1);
    size_t closed = 0;
    for (Held& h : held) {
      if (!h.closed) {
        // A session ends as a whole: its control socket closes whichever socket broke a rule.
        h.closed = closedByService(h.peer->fd());
        if (!h.closed && trickle) sendByte(&h, frame);
      }
      if (h.closed) ++closed;
    }
    if (!saidClosed && closed == held.size() && !held.empty()) {
      std::printf("all closed\n");
      std::fflush(stdout);
      saidClosed = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--as-uid") == 0) {
    uid_t uid = static_cast<uid_t>(std::atol(argv[2]));
    gid_t gid = static_cast<gid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      std::perror("binder_test_session_holder: cannot take the uid");
      return 5;
    }
    next = 3;
  }
  if (argc != next + 4) {
    std::fprintf(stderr, "usage: %s [--as-uid N] <socket path> <processes> <sessions> <how>\n",
                 argv[0]);
    return 2;
  }
  const std::string path = argv[next];
  const int processes = std::atoi(argv[next + 1]);
  const int sessions = std::atoi(argv[next + 2]);
  const std::string how = argv[next + 3];
  std::fflush(stdout);
  const pid_t first = getpid();
  for (int i = 1; i < processes; ++i) {
    pid_t child = fork();
    if (child < 0) return 3;
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != first) _exit(0);  // the first one is gone already
      break;
    }
  }
  return hold(path, sessions, how);
}
