// One stream socket that carries frames: writes a frame with a single sendmsg where the kernel
// takes it whole, and reads a frame into a buffer it keeps for the next one.
//
// Reading comes in two modes. kExact never reads past the frame it is reading (two recvmsg per
// frame: header, then body), for the control socket where frames follow each other freely.
// kGreedy reads the header and as much of the body as is there in one recvmsg; it serves the
// call sockets, where a peer may send nothing more until it gets an answer, so a byte or a
// descriptor beyond the frame is a broken peer (kMalformed).
//
// A read that stops before its frame is whole (EAGAIN: a non-blocking read, or a receive timeout
// SO_RCVTIMEO) returns kTimeout and keeps what it has: the next read goes on with the same frame,
// on whichever thread. With a time limit (setFrameTimeLimit), a frame whose bytes keep coming
// after the limit since its first one is refused (kOverdue), so a peer that sends a byte at a
// time cannot hold a reader; the owner of a socket that waits between reads (the event loop)
// watches frameDeadline() itself.
//
// Ownership: the FrameSocket owns its descriptor and closes it when destroyed. Descriptors that
// arrive with a frame belong to the ReceivedFrame. Threads: one reader and one writer at a time
// (the owner serialises them); shutdown() may be called from any thread at any time and wakes a
// blocked reader or writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "socket/frame.h"
#include "socket/owned_fds.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

enum class IoResult {
  kOk,
  kClosed,     // the peer closed its end, died, or the socket was shut down
  kMalformed,  // the peer sent something that is not a valid frame
  kTimeout,    // a receive timeout (SO_RCVTIMEO) expired, or EAGAIN (see frameStarted())
  kOverdue,    // a frame was not whole within the socket's time limit
  // The frame arrived whole (its header is in the ReceivedFrame) but its descriptors did not:
  // this process could not take them (out of descriptors, MSG_CTRUNC). Its own shortage, not the
  // peer's fault; the socket is still in step.
  kNoDescriptors,
  kError,  // any other failure of the system call
};

// Frames with more data than this are received straight into a vector of their own
// (ReceivedFrame::ownedData) that a parcel can take over without a copy; smaller ones land in
// the socket's reused buffer.
constexpr size_t kInlineDataLimit = 65536;

struct ReceivedFrame {
  FrameHeader header;
  // header.dataSize bytes: in the socket's buffer (valid until its next read) or in ownedData;
  // null for a shared frame, whose data is at regionOffset of this side's receive region (not
  // yet checked against the region's bounds).
  const uint8_t* data = nullptr;
  uint32_t regionOffset = 0;
  std::vector<uint8_t> ownedData;  // holds the data of a frame above kInlineDataLimit
  std::vector<WireObject> objects;
  OwnedFds fds;  // header.fdCount descriptors, in order
};

// What to send: parcel data (for a shared frame: its encoded region reference), its object
// table (already encoded) and descriptors (borrowed; the kernel duplicates them into the peer).
struct OutgoingFrame {
  FrameHeader header;
  const uint8_t* data = nullptr;
  const uint8_t* table = nullptr;
  const int* fds = nullptr;
};

// A frame of `type` with the given header fields and no body.
OutgoingFrame bareFrame(FrameType type, uint32_t code, uint32_t flags, uint64_t target);

class FrameSocket {
 public:
  enum class ReadMode { kGreedy, kExact };

  FrameSocket(int fd, ReadMode mode, SysOps& ops = realSysOps());
  ~FrameSocket();
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  int fd() const { return fd_; }

  // `mayWait` false: returns kTimeout at once, having sent nothing, when the peer's buffer is
  // full, and kError when only part of the frame went (the stream is then broken).
  IoResult write(const OutgoingFrame& frame, bool mayWait = true);
  // A frame announcing more than `dataLimit` bytes of data is refused (kMalformed) before
  // anything is allocated for it.
  IoResult read(ReceivedFrame* frame, uint32_t dataLimit = kMaxDataSize);

  // Makes every current and later read and write of both ends fail (kClosed).
  void shutdown();

  // Reads return kTimeout at once instead of waiting for bytes (MSG_DONTWAIT).
  void setNonBlockingReads() { recvFlags_ |= MSG_DONTWAIT; }
  // A frame must be whole within `limit` of its first bytes (zero: no limit).
  void setFrameTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

  // True while a frame is read in part (a read returned kTimeout in the middle of it).
  bool frameStarted() const { return phase_ != Phase::kHeader || filled_ > 0; }
  // With a time limit, while frameStarted(): when the current frame must be whole.
  std::chrono::steady_clock::time_point frameDeadline() const { return frameBegan_ + timeLimit_; }
  // Gives a buffer that grew for a large frame back, between frames.
  void releaseBuffer();

  // Why the last read returned kMalformed, for diagnostics.
  const char* lastProblem() const { return problem_; }

 private:
  enum class Phase { kHeader, kInline, kOwnedData };

  // Reads on with the current frame; kOk once it is whole.
  IoResult advance(uint32_t dataLimit);
  // Checks the whole frame and hands it over.
  IoResult finish(ReceivedFrame* frame);
  void resetFrame();
  // One recvmsg of at most `want` bytes into `into`; adds what arrived to `*got`.
  IoResult receive(uint8_t* into, size_t want, OwnedFds* fds, size_t* got);
  // Receives into the buffer, after the `filled_` bytes already there.
  IoResult receiveIntoBuffer(size_t want, OwnedFds* fds) {
    return receive(buffer_.data() + filled_, want, fds, &filled_);
  }

  const int fd_;
  const ReadMode mode_;
  SysOps& ops_;
  std::vector<uint8_t> buffer_;
  size_t filled_ = 0;
  const char* problem_ = "";
  int recvFlags_ = MSG_CMSG_CLOEXEC;
  std::chrono::milliseconds timeLimit_{0};
  // The frame being read: what arrived of it so far.
  Phase phase_ = Phase::kHeader;
  FrameHeader header_;
  OwnedFds fds_;
  std::vector<uint8_t> owned_;  // the data of a frame above kInlineDataLimit
  size_t ownedGot_ = 0;
  bool descriptorsLost_ = false;  // a receive of the current frame had MSG_CTRUNC
  std::chrono::steady_clock::time_point frameBegan_{};  // first bytes of the frame (time limit)
};

}  // namespace socket_transport
}  // namespace binder_host
