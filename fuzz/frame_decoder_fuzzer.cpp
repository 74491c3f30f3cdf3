// The socket transport's frame reader, fed an arbitrary byte stream cut into arbitrary pieces,
// with arbitrary numbers of descriptors attached, through its system-call seam.
//
// Input: u8 mode (bit 0: exact reads, as on a control socket, else greedy, as on a call socket),
// then pieces until the input ends, each u8 event, then for a data piece u16 length, u8
// descriptor count (0-7) and the bytes. Events: 0-3 data; 4 EINTR; 5 EAGAIN; 6 ECONNRESET;
// 7 the kernel truncated the descriptors (MSG_CTRUNC); 8 foreign ancillary data. After the last
// piece the peer has closed (a read returns 0).
//
// Oracles: a frame read is consistent (sizes within the limits, as many descriptors as the
// header announces, an object table inside the data, encoding the header gives back the bytes
// read); a frame that is refused (or a read that fails) leaves no descriptor open, except a frame
// that a read which would block cut short, which is kept for the next read; once the frames are
// gone no descriptor made for the input is open.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "descriptor_message.h"
#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "socket/frame.h"
#include "socket/frame_socket.h"
#include "socket/sys_ops.h"

namespace {

namespace st = binder_host::socket_transport;
using fuzz::fail;

struct Piece {
  enum class Kind { kData, kInterrupted, kWouldBlock, kReset, kTruncated, kForeign } kind;
  std::vector<uint8_t> bytes;
  int fds = 0;
};

// Plays the pieces back as recvmsg would: a piece's bytes go out over as many reads as the
// reader's buffers need, its descriptors with the first of them.
class ScriptedSocket : public st::SysOps {
 public:
  explicit ScriptedSocket(std::deque<Piece> pieces) : pieces_(std::move(pieces)) {}

  ssize_t sendMsg(int, const msghdr*, int) override {
    errno = EPIPE;
    return -1;
  }

  ssize_t recvMsg(int, msghdr* message, int) override {
    message->msg_flags = 0;
    size_t room = message->msg_controllen;
    message->msg_controllen = 0;
    if (pieces_.empty()) return 0;
    Piece& piece = pieces_.front();
    switch (piece.kind) {
      case Piece::Kind::kInterrupted:
        pieces_.pop_front();
        errno = EINTR;
        return -1;
      case Piece::Kind::kWouldBlock:
        pieces_.pop_front();
        errno = EAGAIN;
        return -1;
      case Piece::Kind::kReset:
        pieces_.pop_front();
        errno = ECONNRESET;
        return -1;
      case Piece::Kind::kTruncated:
      case Piece::Kind::kForeign:
      case Piece::Kind::kData:
        break;
    }
    if (piece.fds > 0 || piece.kind != Piece::Kind::kData) attachControl(message, room, piece);
    size_t want = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) want += message->msg_iov[i].iov_len;
    size_t give = std::min(want, piece.bytes.size() - offset_);
    size_t copied = 0;
    for (size_t i = 0; i < message->msg_iovlen && copied < give; ++i) {
      size_t chunk = std::min(give - copied, message->msg_iov[i].iov_len);
      std::memcpy(message->msg_iov[i].iov_base, piece.bytes.data() + offset_ + copied, chunk);
      copied += chunk;
    }
    offset_ += give;
    piece.fds = 0;
    piece.kind = Piece::Kind::kData;
    if (offset_ == piece.bytes.size()) {
      pieces_.pop_front();
      offset_ = 0;
    }
    return static_cast<ssize_t>(give);
  }

 private:
  static void attachControl(msghdr* message, size_t room, const Piece& piece) {
    if (piece.kind == Piece::Kind::kTruncated) message->msg_flags |= MSG_CTRUNC;
    size_t fdBytes = sizeof(int) * static_cast<size_t>(piece.fds);
    if (piece.kind == Piece::Kind::kForeign) {
      // Credentials where only descriptors belong.
      if (room < CMSG_SPACE(sizeof(ucred))) return;
      message->msg_controllen = CMSG_SPACE(sizeof(ucred));
      cmsghdr* cmsg = CMSG_FIRSTHDR(message);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_CREDENTIALS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(ucred));
      ucred credentials{::getpid(), ::getuid(), ::getgid()};
      std::memcpy(CMSG_DATA(cmsg), &credentials, sizeof credentials);
      return;
    }
    if (fdBytes == 0 || room < CMSG_SPACE(fdBytes)) {
      if (fdBytes > 0) message->msg_flags |= MSG_CTRUNC;
      return;
    }
    // As the kernel does, install new descriptors in the receiving process.
    std::vector<int> fds;
    for (int i = 0; i < piece.fds; ++i) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail("cannot open /dev/null");
      fds.push_back(fd);
    }
    binder_test::attachDescriptors(message, room, fds);
  }

  std::deque<Piece> pieces_;
  size_t offset_ = 0;
};

std::deque<Piece> readPieces(fuzz::ByteReader& in, std::vector<uint8_t>* stream) {
  std::deque<Piece> pieces;
  while (!in.empty() && pieces.size() < 64) {
    Piece piece;
    uint8_t event = in.u8() % 9;
    switch (event) {
      case 4:
        piece.kind = Piece::Kind::kInterrupted;
        break;
      case 5:
        piece.kind = Piece::Kind::kWouldBlock;
        break;
      case 6:
        piece.kind = Piece::Kind::kReset;
        break;
      default: {
        piece.kind = event == 7   ? Piece::Kind::kTruncated
                     : event == 8 ? Piece::Kind::kForeign
                                  : Piece::Kind::kData;
        uint16_t length = in.u16();
        piece.fds = in.u8() % 8;
        piece.bytes = in.bytes(length);
        if (piece.bytes.empty()) piece.bytes.push_back(0);  // ancillary data needs a byte
        stream->insert(stream->end(), piece.bytes.begin(), piece.bytes.end());
        break;
      }
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

void expectConsistent(const st::ReceivedFrame& frame, const uint8_t* headerBytes) {
  const st::FrameHeader& header = frame.header;
  if (header.dataSize > st::kMaxDataSize || header.objectCount > st::kMaxObjects ||
      header.fdCount > st::kMaxFds) {
    fail("frame beyond the limits accepted");
  }
  if (frame.fds.size() != header.fdCount) fail("descriptor count differs from the header");
  if (frame.objects.size() != header.objectCount) fail("object count differs from the header");
  size_t fdEntries = 0;
  uint64_t end = 0;
  for (const st::WireObject& object : frame.objects) {
    if (object.offset % 4 != 0 || object.offset < end ||
        static_cast<uint64_t>(object.offset) + st::kFlatObjectBytes > header.dataSize) {
      fail("object outside the data or out of order");
    }
    end = static_cast<uint64_t>(object.offset) + st::kFlatObjectBytes;
    if (object.kind == st::ObjectKind::kFd) {
      if (object.id != fdEntries) fail("descriptor entries out of order");
      ++fdEntries;
    } else if (object.id == 0) {
      fail("binder entry with id 0");
    }
  }
  // Transactions and replies say through their objects which descriptor is which; a new
  // channel carries exactly one descriptor and nothing else; other frames carry none.
  // A hello or welcome may hand over one receive region, whose size is its target.
  switch (header.type) {
    case st::FrameType::kTransaction:
    case st::FrameType::kReply:
    case st::FrameType::kSharedTransaction:
    case st::FrameType::kSharedReply:
      if (fdEntries != header.fdCount) fail("descriptor entries differ from the descriptors");
      if (header.sharedData() != (frame.data == nullptr)) fail("shared data read from the socket");
      break;
    case st::FrameType::kNewChannel:
      if (header.fdCount != 1 || header.objectCount != 0 || header.dataSize != 0) {
        fail("new channel frame that is not one bare descriptor");
      }
      break;
    case st::FrameType::kHello:
    case st::FrameType::kWelcome:
      if (header.fdCount > 1 || (header.fdCount == 1) != (header.target != 0) ||
          header.objectCount != 0 || header.dataSize != 0) {
        fail("handshake frame with a body, or a region without its size");
      }
      break;
    case st::FrameType::kRelease:
    case st::FrameType::kChannelLimit:
    case st::FrameType::kRegionReturn:
    case st::FrameType::kChannelRefused:
      if (header.fdCount != 0 || header.objectCount != 0 || header.dataSize != 0) {
        fail("control frame with a body or descriptors");
      }
      break;
  }
  uint8_t again[st::kFrameHeaderSize];
  st::encodeHeader(header, again);
  if (std::memcmp(again, headerBytes, st::kFrameHeaderSize) != 0) {
    fail("header does not encode back to the bytes read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  {
    bool exact = in.flag();
    std::vector<uint8_t> stream;
    ScriptedSocket socket(readPieces(in, &stream));
    int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the FrameSocket closes it
    st::FrameSocket frames(
        placeholder, exact ? st::FrameSocket::ReadMode::kExact : st::FrameSocket::ReadMode::kGreedy,
        socket);
    std::vector<st::ReceivedFrame> kept;
    size_t consumed = 0;
    size_t heldFds = 0;
    for (int i = 0; i < 16; ++i) {
      st::ReceivedFrame frame;
      st::IoResult result = frames.read(&frame);
      if (result != st::IoResult::kOk) {
        // Whatever arrived with a refused frame is closed already. A frame that a read which
        // would block cut short is kept, with the descriptors it brought so far, for the next
        // read; the check once the socket is gone still finds any of them left open.
        const bool resumable = result == st::IoResult::kTimeout && frames.frameStarted();
        if (!resumable &&
            fuzz::openDescriptorCount() != baseline.descriptors() + 1 + static_cast<int>(heldFds)) {
          fail("descriptors of a refused frame left open");
        }
        break;
      }
      if (consumed + st::kFrameHeaderSize > stream.size()) fail("frame read from nowhere");
      expectConsistent(frame, stream.data() + consumed);
      consumed += st::kFrameHeaderSize + frame.header.bodySize();
      heldFds += frame.fds.size();
      // The data stays valid only until the next read: keep the frame's descriptors alone.
      frame.data = nullptr;
      kept.push_back(std::move(frame));
    }
  }
  baseline.expectUnchanged("frame_decoder");
  return 0;
}
