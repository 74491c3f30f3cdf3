// Descriptors attached to a message on a Unix socket (one SCM_RIGHTS control message), as a peer
// of the socket transport sends them: for the tests and fuzzers that play a raw or hostile peer,
// or the kernel's side of a receive.
// The descriptors stay the caller's: the kernel gives the receiver copies of its own. Any thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binder_test {

// Puts `fds` into the control buffer message->msg_control points to (`room` bytes, aligned for
// cmsghdr) as one SCM_RIGHTS message and sets msg_controllen to its size. Returns false, and
// leaves the message alone, if there is no descriptor or the buffer has no room for them.
bool attachDescriptors(msghdr* message, size_t room, const std::vector<int>& fds);

// Sends `bytes` with `fds` attached in one sendmsg (MSG_NOSIGNAL and `flags`). Returns what
// sendmsg returns.
ssize_t sendWithDescriptors(int socket, const std::vector<uint8_t>& bytes,
                            const std::vector<int>& fds, int flags = 0);

}  // namespace binder_test
