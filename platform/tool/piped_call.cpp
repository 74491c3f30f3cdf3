#include "piped_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace binder_tool {
namespace {

// What the caller's thread shares with the call's, which may outlive this call.
struct CallState {
  std::function<binder_status_t(int)> call;
  std::atomic<binder_status_t> status{STATUS_OK};
};

}  // namespace

PipedCallResult readWhileCalling(
    const std::function<binder_status_t(int writeFd)>& call, size_t limit,
    const std::function<void(const char* data, size_t size)>& onPiece) {
  PipedCallResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.noPipe = true;
    return result;
  }
  const int readFd = fds[0];
  const int writeFd = fds[1];
  auto state = std::make_shared<CallState>();
  state->call = call;
  std::thread caller;
  try {
    // The write end is the thread's: it closes it when the call is over, and the service's copy
    // closes when it is done writing, so the end of the pipe is the end of the output.
    caller = std::thread([state, writeFd] {
      state->status.store(state->call(writeFd));
      ::close(writeFd);
    });
  } catch (const std::system_error&) {
    ::close(readFd);
    ::close(writeFd);
    result.noPipe = true;
    return result;
  }
  char buffer[65536];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(readFd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t size = static_cast<size_t>(n);
    if (size > limit - total) {
      onPiece(buffer, limit - total);
      result.cut = true;
      // The service's next writes fail; the call goes on until it notices, or until the process
      // ends, which the caller does before long.
      ::close(readFd);
      caller.detach();
      return result;
    }
    total += size;
    onPiece(buffer, size);
  }
  caller.join();
  ::close(readFd);
  result.status = state->status.load();
  return result;
}

}  // namespace binder_tool
