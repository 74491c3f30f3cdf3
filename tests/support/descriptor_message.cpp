#include "descriptor_message.h"

#include <cstring>

namespace binder_test {

bool attachDescriptors(msghdr* message, size_t room, const std::vector<int>& fds) {
  size_t bytes = sizeof(int) * fds.size();
  if (fds.empty() || message->msg_control == nullptr || room < CMSG_SPACE(bytes)) return false;
  message->msg_controllen = CMSG_SPACE(bytes);
  cmsghdr* cmsg = CMSG_FIRSTHDR(message);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(bytes);
  std::memcpy(CMSG_DATA(cmsg), fds.data(), bytes);
  return true;
}

ssize_t sendWithDescriptors(int socket, const std::vector<uint8_t>& bytes,
                            const std::vector<int>& fds, int flags) {
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  // Whole cmsghdr elements keep the buffer aligned as CMSG_FIRSTHDR needs.
  size_t room = CMSG_SPACE(sizeof(int) * fds.size());
  std::vector<cmsghdr> control((room + sizeof(cmsghdr) - 1) / sizeof(cmsghdr));
  if (!fds.empty()) {
    message.msg_control = control.data();
    attachDescriptors(&message, control.size() * sizeof(cmsghdr), fds);
  }
  return sendmsg(socket, &message, MSG_NOSIGNAL | flags);
}

}  // namespace binder_test
