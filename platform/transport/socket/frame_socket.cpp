// Frame I/O on one stream socket.
#include "socket/frame_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "seam/parcel_internal.h"

namespace binder_host {
namespace socket_transport {
namespace {

constexpr size_t kInitialBuffer = 4096;
constexpr size_t kControlSpace = CMSG_SPACE(sizeof(int) * kMaxFds);

bool isClosedErrno(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ESHUTDOWN;
}

}  // namespace

OutgoingFrame bareFrame(FrameType type, uint32_t code, uint32_t flags, uint64_t target) {
  OutgoingFrame frame;
  frame.header.type = type;
  frame.header.code = code;
  frame.header.flags = flags;
  frame.header.target = target;
  return frame;
}

FrameSocket::FrameSocket(int fd, ReadMode mode, SysOps& ops)
    : fd_(fd), mode_(mode), ops_(ops), buffer_(kInitialBuffer) {}

FrameSocket::~FrameSocket() {
  if (fd_ >= 0) ops_.close(fd_);
}

void FrameSocket::shutdown() {
  ops_.shutdown(fd_, SHUT_RDWR);
}

IoResult FrameSocket::write(const OutgoingFrame& frame) {
  uint8_t header[kFrameHeaderSize];
  encodeHeader(frame.header, header);
  iovec iov[3];
  int iovCount = 0;
  iov[iovCount++] = {header, sizeof(header)};
  size_t dataBytes = frame.header.inlineDataSize();
  if (dataBytes > 0) iov[iovCount++] = {const_cast<uint8_t*>(frame.data), dataBytes};
  size_t tableSize = static_cast<size_t>(frame.header.objectCount) * kWireObjectSize;
  if (tableSize > 0) iov[iovCount++] = {const_cast<uint8_t*>(frame.table), tableSize};

  alignas(cmsghdr) uint8_t control[kControlSpace];
  msghdr message{};
  message.msg_iov = iov;
  message.msg_iovlen = static_cast<size_t>(iovCount);
  if (frame.header.fdCount > 0) {
    size_t fdBytes = sizeof(int) * frame.header.fdCount;
    std::memset(control, 0, sizeof(control));
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fdBytes);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(fdBytes);
    std::memcpy(CMSG_DATA(cmsg), frame.fds, fdBytes);
  }

  iovec* next = iov;
  size_t left = static_cast<size_t>(iovCount);
  while (left > 0) {
    message.msg_iov = next;
    message.msg_iovlen = left;
    ssize_t sent = ops_.sendMsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd waitFor{fd_, POLLOUT, 0};
        ops_.poll(&waitFor, 1, -1);
        continue;
      }
      return isClosedErrno(errno) ? IoResult::kClosed : IoResult::kError;
    }
    // The descriptors went with the first bytes; the rest of the frame goes without them.
    message.msg_control = nullptr;
    message.msg_controllen = 0;
    size_t done = static_cast<size_t>(sent);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return IoResult::kOk;
}

IoResult FrameSocket::receive(uint8_t* into, size_t want, OwnedFds* fds, size_t* got) {
  for (;;) {
    iovec iov{into, want};
    alignas(cmsghdr) uint8_t control[kControlSpace];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = ops_.recvMsg(fd_, &message, MSG_CMSG_CLOEXEC);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kTimeout;
      return isClosedErrno(errno) ? IoResult::kClosed : IoResult::kError;
    }
    bool unexpectedControl = false;
    if (message.msg_controllen > 0) {
      for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
           cmsg = CMSG_NXTHDR(&message, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
          size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
            fds->add(fd);
          }
        } else {
          unexpectedControl = true;
        }
      }
    }
    if (unexpectedControl) {
      problem_ = "unexpected ancillary data";
      return IoResult::kMalformed;
    }
    // Descriptors the kernel could not give us (none left in this process): the frame is read
    // on, so the stream stays in step, and the reader hears of it at the end.
    if ((message.msg_flags & MSG_CTRUNC) != 0) descriptorsLost_ = true;
    if (fds->size() > kMaxFds) {
      problem_ = "too many descriptors";
      return IoResult::kMalformed;
    }
    if (received == 0) return IoResult::kClosed;
    *got += static_cast<size_t>(received);
    return IoResult::kOk;
  }
}

IoResult FrameSocket::read(ReceivedFrame* frame, uint32_t dataLimit) {
  filled_ = 0;
  OwnedFds fds;
  problem_ = "";
  descriptorsLost_ = false;
  // The header, and in greedy mode whatever follows it in the socket.
  while (filled_ < kFrameHeaderSize) {
    size_t want =
        mode_ == ReadMode::kGreedy ? buffer_.size() - filled_ : kFrameHeaderSize - filled_;
    IoResult result = receiveIntoBuffer(want, &fds);
    if (result != IoResult::kOk) return result;
  }
  FrameHeader header;
  FrameError error = decodeHeader(buffer_.data(), filled_, &header);
  if (error != FrameError::kNone) {
    problem_ = frameErrorName(error);
    return IoResult::kMalformed;
  }
  if (header.dataSize > dataLimit) {
    problem_ = "more data than this frame may carry here";
    return IoResult::kMalformed;
  }
  size_t total = kFrameHeaderSize + header.bodySize();
  if (filled_ > total) {
    problem_ = "bytes beyond the frame";
    return IoResult::kMalformed;
  }
  // Data on the socket: the parcel data, or a shared frame's region reference.
  const size_t inlineData = header.inlineDataSize();
  const uint8_t* data = buffer_.data() + kFrameHeaderSize;
  const uint8_t* table = data + inlineData;
  if (inlineData <= kInlineDataLimit) {
    if (buffer_.size() < total) buffer_.resize(total);
    data = buffer_.data() + kFrameHeaderSize;
    table = data + inlineData;
    while (filled_ < total) {
      IoResult result = receiveIntoBuffer(total - filled_, &fds);
      if (result != IoResult::kOk) return result;
    }
  } else {
    // The data goes to a vector of its own; what already arrived of it moves there, and the
    // object table collects in the buffer behind the header.
    // A large parcel this thread deleted left its allocation as a spare: receiving into it spares
    // both the allocation and the zero fill of a fresh vector.
    std::vector<uint8_t> owned;
    try {
      if (!takeSpareData(header.dataSize, &owned)) owned.resize(header.dataSize);
    } catch (const std::bad_alloc&) {
      problem_ = "out of memory";
      return IoResult::kError;
    }
    size_t after = filled_ - kFrameHeaderSize;
    size_t dataGot = std::min<size_t>(after, header.dataSize);
    std::memcpy(owned.data(), buffer_.data() + kFrameHeaderSize, dataGot);
    size_t tableSize = static_cast<size_t>(header.objectCount) * kWireObjectSize;
    size_t tableGot = after - dataGot;
    std::memmove(buffer_.data() + kFrameHeaderSize, buffer_.data() + kFrameHeaderSize + dataGot,
                 tableGot);
    while (dataGot < header.dataSize) {
      IoResult result = receive(owned.data() + dataGot, header.dataSize - dataGot, &fds, &dataGot);
      if (result != IoResult::kOk) return result;
    }
    if (buffer_.size() < kFrameHeaderSize + tableSize) buffer_.resize(kFrameHeaderSize + tableSize);
    filled_ = kFrameHeaderSize + tableGot;
    while (filled_ < kFrameHeaderSize + tableSize) {
      IoResult result = receiveIntoBuffer(kFrameHeaderSize + tableSize - filled_, &fds);
      if (result != IoResult::kOk) return result;
    }
    frame->ownedData = std::move(owned);
    data = frame->ownedData.data();
    table = buffer_.data() + kFrameHeaderSize;
  }
  if (descriptorsLost_) {
    problem_ = "out of descriptors";
    frame->header = header;
    return IoResult::kNoDescriptors;
  }
  if (fds.size() != header.fdCount) {
    problem_ = "descriptor count differs from the header";
    return IoResult::kMalformed;
  }
  error = decodeObjects(table, header, &frame->objects);
  if (error != FrameError::kNone) {
    problem_ = frameErrorName(error);
    return IoResult::kMalformed;
  }
  frame->regionOffset = 0;
  if (header.sharedData()) {
    if (!decodeRegionRef(data, &frame->regionOffset)) {
      problem_ = frameErrorName(FrameError::kBadField);
      return IoResult::kMalformed;
    }
    data = nullptr;
  }
  frame->header = header;
  frame->data = data;
  frame->fds = std::move(fds);
  return IoResult::kOk;
}

}  // namespace socket_transport
}  // namespace binder_host
