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

// Sends and receives whole frames on one socket, with its system calls going through SysOps.
// read() has advance() collect header and body by way of receive(), then finish() validates the
// frame and hands it over. A timeout in mid-frame leaves the phase, counters, bytes and
// descriptors in the members, and the next read() resumes from them; every other outcome resets
// them. write() touches none of this reading state.
constexpr size_t kInitialBuffer = 4096;
// Room for the largest number of descriptors a frame may carry, so a valid frame is not truncated
// for want of space here.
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

// The buffer never gets smaller than kInitialBuffer, so a header always fits without a size check.
FrameSocket::FrameSocket(int fd, ReadMode mode, SysOps& ops)
    : fd_(fd), mode_(mode), ops_(ops), buffer_(kInitialBuffer) {}

FrameSocket::~FrameSocket() {
  if (fd_ >= 0) ops_.close(fd_);
}

// The descriptor stays open until the destructor: closing it here could let its number be reused
// while another thread is still in a call on it.
void FrameSocket::shutdown() {
  ops_.shutdown(fd_, SHUT_RDWR);
}

IoResult FrameSocket::write(const OutgoingFrame& frame, bool mayWait) {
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
    // Relies on fdCount being at most kMaxFds, which is what `control` has room for.
    size_t fdBytes = sizeof(int) * frame.header.fdCount;
    std::memset(control, 0, sizeof(control));
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fdBytes);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    // The length leaves out the trailing padding that msg_controllen includes: for one descriptor
    // on a 64-bit system, 20 against 24.
    cmsg->cmsg_len = CMSG_LEN(fdBytes);
    std::memcpy(CMSG_DATA(cmsg), frame.fds, fdBytes);
  }

  iovec* next = iov;
  size_t left = static_cast<size_t>(iovCount);
  bool sentAny = false;
  // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends the
  // process; this way it is an EPIPE.
  const int flags = MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT);
  while (left > 0) {
    message.msg_iov = next;
    message.msg_iovlen = left;
    ssize_t sent = ops_.sendMsg(fd_, &message, flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && !mayWait) {
        // Only whole frames may be cut off: part of one already sent leaves the stream broken.
        return sentAny ? IoResult::kError : IoResult::kTimeout;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd waitFor{fd_, POLLOUT, 0};
        // Waits without limit. The result is not needed: if the socket failed, the next sendmsg
        // reports it.
        ops_.poll(&waitFor, 1, -1);
        continue;
      }
      return isClosedErrno(errno) ? IoResult::kClosed : IoResult::kError;
    }
    sentAny = true;
    // The descriptors went with the first bytes; the rest of the frame goes without them.
    message.msg_control = nullptr;
    // If they stayed, the next round would send a second set, and the reader would find more
    // descriptors than the header announces.
    message.msg_controllen = 0;
    size_t done = static_cast<size_t>(sent);
    // Skips the parts that went whole and trims the one cut short. With parts of 32, 100 and 16
    // bytes and 50 sent, the header is passed, 18 remain, and the data goes on at byte 18 with 82
    // left.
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
    ssize_t received = ops_.recvMsg(fd_, &message, recvFlags_);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kTimeout;
      return isClosedErrno(errno) ? IoResult::kClosed : IoResult::kError;
    }
    // Only noted during the loop, so that descriptors in later control messages are still
    // collected before the return.
    bool unexpectedControl = false;
    if (message.msg_controllen > 0) {
      for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
           cmsg = CMSG_NXTHDR(&message, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
          // With three descriptors on a 64-bit system, cmsg_len is 28 and CMSG_LEN(0) is 16, which
          // leaves 12 bytes, or 3 ints.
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
    // `fds` gathers over all receives of a frame, so this bounds their sum, not one message.
    if (fds->size() > kMaxFds) {
      problem_ = "too many descriptors";
      return IoResult::kMalformed;
    }
    // Callers ask for at least one byte, so 0 means the end of the stream, in the middle of a
    // frame too.
    if (received == 0) return IoResult::kClosed;
    // Must come before `*got` grows: `got` points at a counter that frameStarted() may read.
    const bool first = !frameStarted();
    *got += static_cast<size_t>(received);
    if (timeLimit_.count() > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (first) {
        // The clock is looked at only when bytes arrive. Late bytes give kOverdue even if they
        // would complete the frame; a peer that falls silent is not noticed here.
        frameBegan_ = now;
      } else if (now - frameBegan_ > timeLimit_) {
        problem_ = "a frame not finished in time";
        return IoResult::kOverdue;
      }
    }
    return IoResult::kOk;
  }
}

// buffer_ is left alone, because the data of a frame just handed over may still lie in it.
void FrameSocket::resetFrame() {
  phase_ = Phase::kHeader;
  filled_ = 0;
  fds_ = OwnedFds();
  owned_ = std::vector<uint8_t>();
  ownedGot_ = 0;
  descriptorsLost_ = false;
}

void FrameSocket::releaseBuffer() {
  if (phase_ == Phase::kHeader && filled_ == 0 && buffer_.size() > kInitialBuffer) {
    // Swapping with a fresh vector frees the memory, where a resize would keep the capacity. It
    // also ends the life of data pointers into the old buffer.
    std::vector<uint8_t>(kInitialBuffer).swap(buffer_);
  }
}

IoResult FrameSocket::read(ReceivedFrame* frame, uint32_t dataLimit) {
  if (phase_ == Phase::kHeader && filled_ == 0) problem_ = "";
  IoResult result = advance(dataLimit);
  // The frame goes on at the next read.
  if (result == IoResult::kTimeout && frameStarted()) return result;
  if (result != IoResult::kOk) {
    if (result == IoResult::kNoDescriptors) frame->header = header_;
    resetFrame();
    return result;
  }
  result = finish(frame);
  resetFrame();
  return result;
}

// Can be entered again in any phase: the loops go by the counters, so a resumed read asks only for
// what is still missing. `dataLimit` is applied once, when the header is complete; a different
// limit on a later resume changes nothing.
IoResult FrameSocket::advance(uint32_t dataLimit) {
  switch (phase_) {
    case Phase::kHeader: {
      // The header, and in greedy mode whatever follows it in the socket.
      while (filled_ < kFrameHeaderSize) {
        size_t want =
            mode_ == ReadMode::kGreedy ? buffer_.size() - filled_ : kFrameHeaderSize - filled_;
        IoResult result = receiveIntoBuffer(want, &fds_);
        if (result != IoResult::kOk) return result;
      }
      FrameError error = decodeHeader(buffer_.data(), filled_, &header_);
      if (error != FrameError::kNone) {
        problem_ = frameErrorName(error);
        return IoResult::kMalformed;
      }
      if (header_.dataSize > dataLimit) {
        problem_ = "more data than this frame may carry here";
        return IoResult::kMalformed;
      }
      const size_t total = kFrameHeaderSize + header_.bodySize();
      // Only a greedy read can get here: if 200 bytes came for a frame of 132, the other 68 belong
      // to no frame. Later receives ask for exactly the rest.
      if (filled_ > total) {
        problem_ = "bytes beyond the frame";
        return IoResult::kMalformed;
      }
      // Goes by the bytes on the socket: a shared frame counts as 8 however large its dataSize, so
      // it stays in the buffer. Past this branch the data is inline and dataSize is its true
      // length.
      if (header_.inlineDataSize() <= kInlineDataLimit) {
        if (buffer_.size() < total) buffer_.resize(total);
        phase_ = Phase::kInline;
        return advance(dataLimit);
      }
      // The data goes to a vector of its own; what already arrived of it moves there, and the
      // object table collects in the buffer behind the header. A large parcel this thread
      // deleted left its allocation as a spare: receiving into it spares both the allocation
      // and the zero fill of a fresh vector.
      try {
        if (!takeSpareData(header_.dataSize, &owned_)) owned_.resize(header_.dataSize);
      } catch (const std::bad_alloc&) {
        problem_ = "out of memory";
        return IoResult::kError;
      }
      // For 100000 bytes of data and a full 4096-byte buffer, `after` is 4064, all of it data, and
      // no table bytes have come yet. In exact mode `after` is 0.
      const size_t after = filled_ - kFrameHeaderSize;
      ownedGot_ = std::min<size_t>(after, header_.dataSize);
      std::memcpy(owned_.data(), buffer_.data() + kFrameHeaderSize, ownedGot_);
      const size_t tableGot = after - ownedGot_;
      // Source and target may overlap, hence memmove.
      std::memmove(buffer_.data() + kFrameHeaderSize, buffer_.data() + kFrameHeaderSize + ownedGot_,
                   tableGot);
      const size_t table = static_cast<size_t>(header_.objectCount) * kWireObjectSize;
      if (buffer_.size() < kFrameHeaderSize + table) buffer_.resize(kFrameHeaderSize + table);
      // From here filled_ counts header and table only; the data is counted by ownedGot_.
      filled_ = kFrameHeaderSize + tableGot;
      phase_ = Phase::kOwnedData;
      return advance(dataLimit);
    }
    case Phase::kInline: {
      const size_t total = kFrameHeaderSize + header_.bodySize();
      while (filled_ < total) {
        IoResult result = receiveIntoBuffer(total - filled_, &fds_);
        if (result != IoResult::kOk) return result;
      }
      return IoResult::kOk;
    }
    case Phase::kOwnedData: {
      const size_t tableSize = static_cast<size_t>(header_.objectCount) * kWireObjectSize;
      // The data must be complete before the table is read, as that is their order in the stream.
      while (ownedGot_ < header_.dataSize) {
        IoResult result =
            receive(owned_.data() + ownedGot_, header_.dataSize - ownedGot_, &fds_, &ownedGot_);
        if (result != IoResult::kOk) return result;
      }
      while (filled_ < kFrameHeaderSize + tableSize) {
        IoResult result = receiveIntoBuffer(kFrameHeaderSize + tableSize - filled_, &fds_);
        if (result != IoResult::kOk) return result;
      }
      return IoResult::kOk;
    }
  }
  return IoResult::kError;
}

IoResult FrameSocket::finish(ReceivedFrame* frame) {
  const FrameHeader& header = header_;
  const uint8_t* data = buffer_.data() + kFrameHeaderSize;
  const uint8_t* table = data + header.inlineDataSize();
  if (phase_ == Phase::kOwnedData) {
    frame->ownedData = std::move(owned_);
    // Taken after the move, from the vector that now owns the bytes.
    data = frame->ownedData.data();
    table = buffer_.data() + kFrameHeaderSize;
  }
  // Must precede the count check, which would fail for the missing descriptors and blame the peer
  // with kMalformed.
  if (descriptorsLost_) {
    problem_ = "out of descriptors";
    frame->header = header;
    return IoResult::kNoDescriptors;
  }
  if (fds_.size() != header.fdCount) {
    problem_ = "descriptor count differs from the header";
    return IoResult::kMalformed;
  }
  FrameError error = decodeObjects(table, header, &frame->objects);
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
    // These bytes were the region reference, not parcel data, so no pointer to them is handed out.
    data = nullptr;
  }
  frame->header = header;
  frame->data = data;
  frame->fds = std::move(fds_);
  return IoResult::kOk;
}

}  // namespace socket_transport
}  // namespace binder_host
