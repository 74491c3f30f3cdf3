// Frame I/O over real socketpairs, with system calls that read and write in small pieces, fail
// with EINTR or EAGAIN, truncate ancillary data, or see the peer vanish.
#include "socket/frame_socket.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "descriptor_message.h"
#include "process_counts.h"
#include "seam/parcel_internal.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Real system calls, cut into pieces of at most `chunk` bytes, with an EINTR (and optionally an
// EAGAIN on writes) before every other call.
class ChoppyOps : public SysOps {
 public:
  ChoppyOps(size_t chunk, bool interrupt) : chunk_(chunk), interrupt_(interrupt) {}

  // Failures take turns with real sends: with `interrupt` set, the first call fails with EINTR,
  // the second sends, the third fails with EAGAIN, the fourth sends, and so on.
  ssize_t sendMsg(int fd, const msghdr* message, int flags) override {
    if (interrupt_ && (calls_++ % 2) == 0) {
      // `calls_` was already incremented in the condition above, so it is odd here: 1 and 5 give
      // EINTR, 3 and 7 give EAGAIN.
      errno = (calls_ % 4 == 1) ? EINTR : EAGAIN;
      return -1;
    }
    // The message is const, so the shortened iovec list goes into a shallow copy. The copy keeps
    // the caller's control pointer, so descriptors still travel with the shortened piece.
    msghdr copy = *message;
    std::vector<iovec> iov = limit(message->msg_iov, message->msg_iovlen);
    copy.msg_iov = iov.data();
    copy.msg_iovlen = iov.size();
    return ::sendmsg(fd, &copy, flags);
  }

  // Only EINTR is injected here. An EAGAIN from recvmsg is reported by the reader as kTimeout, as
  // the failure cases below expect, so it would end the read instead of being retried.
  ssize_t recvMsg(int fd, msghdr* message, int flags) override {
    if (interrupt_ && (calls_++ % 2) == 0) {
      errno = EINTR;
      return -1;
    }
    // recvmsg reports the control length and flags through the caller's own struct, so the iovec
    // list is swapped in place rather than in a copy. It must be put back before returning, or the
    // caller would keep a pointer into the local vector.
    iovec* original = message->msg_iov;
    size_t originalCount = message->msg_iovlen;
    std::vector<iovec> iov = limit(original, originalCount);
    message->msg_iov = iov.data();
    message->msg_iovlen = iov.size();
    ssize_t result = ::recvmsg(fd, message, flags);
    message->msg_iov = original;
    message->msg_iovlen = originalCount;
    return result;
  }

 private:
  // Returns the prefix of the iovec list that covers at most `chunk_` bytes. The entries still
  // point into the caller's buffers, nothing is copied. With a chunk of 5000, entries of 32 and
  // 65536 bytes become 32 and 4968; with a chunk of 7, only 7 bytes of the first remain.
  std::vector<iovec> limit(const iovec* iov, size_t count) const {
    std::vector<iovec> out;
    size_t left = chunk_;
    for (size_t i = 0; i < count && left > 0; ++i) {
      size_t take = std::min(left, iov[i].iov_len);
      out.push_back({iov[i].iov_base, take});
      left -= take;
    }
    return out;
  }

  const size_t chunk_;
  const bool interrupt_;
  // Counts only while `interrupt_` is set, because the condition short-circuits. It is not
  // synchronised, so two threads must not share one instance.
  size_t calls_ = 0;
};

// Returns one scripted result for recvmsg, then behaves like the kernel.
class ScriptedRecvOps : public SysOps {
 public:
  ScriptedRecvOps(int error, bool truncateControl) : error_(error), truncate_(truncateControl) {}
  ssize_t sendMsg(int fd, const msghdr* message, int flags) override {
    return ::sendmsg(fd, message, flags);
  }
  ssize_t recvMsg(int fd, msghdr* message, int flags) override {
    // A nonzero error stays set, so the call fails before the socket is touched and the frame
    // remains queued there.
    if (error_ != 0) {
      errno = error_;
      return -1;
    }
    ssize_t result = ::recvmsg(fd, message, flags);
    // The flag is added after a real receive, so the descriptors have already been installed in
    // this process and the reader has to close them although it reports a failure.
    if (truncate_) message->msg_flags |= MSG_CTRUNC;
    return result;
  }

 private:
  int error_;
  bool truncate_;
};

// There is no destructor: each end is closed by the FrameSocket it is given to, or by the test
// itself. Doing both would close a number that may already belong to something else.
struct Pair {
  Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
  int fds[2];
};

// The caller owns the returned descriptor. The content is written without its terminating zero.
int makeMemfd(const char* content) {
  int fd = memfd_create("frame-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(strlen(content)), write(fd, content, strlen(content)));
  return fd;
}

// A descriptor passed over a socket arrives under a new number, so the tests compare inodes to
// tell that it is the same file.
ino_t inodeOf(int fd) {
  struct stat info;
  EXPECT_EQ(0, fstat(fd, &info));
  return info.st_ino;
}

// A transaction with `size` bytes of patterned data and one descriptor object.
struct SampleFrame {
  explicit SampleFrame(size_t size, int fd) : data(size), table(kWireObjectSize) {
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats (3, 10, 17,
    // ...), so a piece that is lost or put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    // The object sits at data offset 0 and refers to descriptor 0. It takes 24 bytes of data, so
    // `size` must be at least 24 for the frame to be accepted.
    WireObject object{0, ObjectKind::kFd, 0};
    encodeObject(object, table.data());
    frame.header.type = FrameType::kTransaction;
    frame.header.code = 42;
    frame.header.dataSize = static_cast<uint32_t>(size);
    frame.header.objectCount = 1;
    frame.header.fdCount = 1;
    frame.header.target = 9;
    // The frame points into this struct's own vectors and its `descriptor` member, so a
    // SampleFrame must outlive the write and must not be copied. The descriptor itself stays the
    // caller's to close.
    frame.data = data.data();
    frame.table = table.data();
    descriptor = fd;
    frame.fds = &descriptor;
  }
  std::vector<uint8_t> data;
  std::vector<uint8_t> table;
  int descriptor;
  OutgoingFrame frame;
};

struct ChopCase {
  size_t chunk;
  bool interrupt;
  size_t dataSize;
};

void PrintTo(const ChopCase& c, std::ostream* os) {
  *os << "chunk " << c.chunk << (c.interrupt ? " interrupted" : "") << ", " << c.dataSize
      << " bytes";
}

class FrameSocketChopTest : public testing::TestWithParam<ChopCase> {};

TEST_P(FrameSocketChopTest, FrameArrivesWholeWhateverTheSystemCallsDo) {
  const ChopCase& c = GetParam();
  // Taken before anything is opened; the final comparison comes after both sockets, the received
  // frame and the memfd are closed, so a single descriptor left over fails the test.
  int fdsBefore = binder_test::openFdCount();
  Pair pair;
  // Each side gets its own instance, as writer and reader run on different threads and the call
  // counter is not shared safely.
  ChoppyOps writerOps(c.chunk, c.interrupt);
  ChoppyOps readerOps(c.chunk, c.interrupt);
  int memfd = makeMemfd("payload");
  {
    SampleFrame sample(c.dataSize, memfd);
    ReceivedFrame received;
    // The writer runs on its own thread: a large frame does not fit the socket buffer.
    IoResult written = IoResult::kError;
    std::thread writer([&] {
      // The socket lives only inside the thread, so this end closes as soon as the frame is
      // written. Bytes already queued can still be read by the other side.
      FrameSocket out(pair.fds[0], FrameSocket::ReadMode::kGreedy, writerOps);
      written = out.write(sample.frame);
    });
    {
      FrameSocket in(pair.fds[1], FrameSocket::ReadMode::kGreedy, readerOps);
      ASSERT_EQ(IoResult::kOk, in.read(&received)) << in.lastProblem();
      // The join must come before `written` is looked at, since the other thread stores it.
      writer.join();
      EXPECT_EQ(IoResult::kOk, written);
      EXPECT_EQ(received.header.code, 42u);
      EXPECT_EQ(received.header.target, 9u);
      ASSERT_EQ(received.header.dataSize, c.dataSize);
      EXPECT_EQ(0, std::memcmp(received.data, sample.data.data(), c.dataSize));
      // Large data arrives in a vector of its own, ready to be handed to a parcel.
      EXPECT_EQ(c.dataSize > kInlineDataLimit, !received.ownedData.empty());
      if (!received.ownedData.empty()) {
        EXPECT_EQ(received.data, received.ownedData.data());
      }
      ASSERT_EQ(received.objects.size(), 1u);
      ASSERT_EQ(received.fds.size(), 1u);
      // `release` hands the descriptor over to the test, which therefore closes it itself.
      int got = received.fds.release(0);
      EXPECT_EQ(inodeOf(got), inodeOf(memfd));
      close(got);
    }
  }
  close(memfd);
  EXPECT_EQ(fdsBefore, binder_test::openFdCount());
}

// The sizes lie at and just above kInlineDataLimit, where the data moves into a vector of its own,
// and at kMaxDataSize, the largest size that is accepted. The chunks range from one byte per call,
// which splits even the header, to a mebibyte.
INSTANTIATE_TEST_SUITE_P(Cases, FrameSocketChopTest,
                         testing::Values(ChopCase{1, false, 24}, ChopCase{7, true, 100},
                                         ChopCase{5000, true, kInlineDataLimit},
                                         ChopCase{70000, false, kInlineDataLimit + 4},
                                         ChopCase{4093, true, kInlineDataLimit + 100},
                                         ChopCase{31, true, 24}, ChopCase{4096, true, 300000},
                                         ChopCase{1 << 20, false, kMaxDataSize},
                                         ChopCase{65536, true, kMaxDataSize}));

// Large frames received one after another on one thread, each deleted as a parcel: the next one
// lands in the allocation the last left behind (smaller, then larger within it) and carries
// exactly its own bytes.
TEST(FrameSocketTest, LargeFramesReuseTheAllocationOfADeletedParcel) {
  std::vector<uint8_t> drained;
  // The spare allocation is taken out before the first round and again at the end, so that this
  // test and later ones do not build on each other's leftovers.
  takeSpareData(0, &drained);
  Pair pair;
  FrameSocket out(pair.fds[0], FrameSocket::ReadMode::kGreedy);
  FrameSocket in(pair.fds[1], FrameSocket::ReadMode::kGreedy);
  // All three exceed the inline limit, so each frame arrives in `ownedData`. The last is 4 bytes
  // short of the first, so it still fits the first allocation.
  const size_t sizes[] = {300000, kInlineDataLimit + 8, 299996};
  const uint8_t* previous = nullptr;
  for (size_t round = 0; round < 3; ++round) {
    std::vector<uint8_t> data(sizes[round]);
    // The round shifts the pattern (byte 0 is 0, 101, then 202), so bytes left over from an
    // earlier frame in the reused allocation would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + round * 101);
    OutgoingFrame frame;
    frame.header.type = FrameType::kReply;
    frame.header.dataSize = static_cast<uint32_t>(data.size());
    frame.data = data.data();
    IoResult written = IoResult::kError;
    std::thread writer([&] { written = out.write(frame); });
    ReceivedFrame received;
    ASSERT_EQ(IoResult::kOk, in.read(&received)) << in.lastProblem();
    writer.join();
    ASSERT_EQ(IoResult::kOk, written);
    ASSERT_EQ(data.size(), received.ownedData.size());
    EXPECT_EQ(data, received.ownedData);
    if (previous != nullptr) {
      EXPECT_EQ(previous, received.ownedData.data());
    }
    // The address is noted before the parcel adopts the vector. After the deletion it is only
    // compared, never read through.
    previous = received.ownedData.data();
    AParcel* parcel = AParcel_create();
    ASSERT_NE(nullptr, parcel);
    ASSERT_EQ(STATUS_OK, parcelAdoptData(parcel, &received.ownedData));
    // Deleting the parcel is what gives the allocation back for the next round; a parcel kept
    // alive would hold on to it.
    AParcel_delete(parcel);
  }
  takeSpareData(0, &drained);
}

// Writes raw bytes and descriptors as a hostile peer would.
void sendRaw(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), binder_test::sendWithDescriptors(fd, bytes, fds));
}

std::vector<uint8_t> headerBytes(FrameType type, uint32_t dataSize, uint32_t objects,
                                 uint32_t fds) {
  FrameHeader header;
  header.type = type;
  header.code = 1;
  header.dataSize = dataSize;
  header.objectCount = objects;
  header.fdCount = fds;
  // Transactions and releases name target 1, other types 0. The code, by contrast, is 1 for every
  // type, so a frame type that needs code 0 has to be patched by the caller.
  header.target = type == FrameType::kTransaction || type == FrameType::kRelease ? 1 : 0;
  std::vector<uint8_t> bytes(kFrameHeaderSize);
  encodeHeader(header, bytes.data());
  return bytes;
}

struct BadInputCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int fdsToSend;
  // Closes the sending end before the read, so that the reader finds the end of the stream after
  // the bytes instead of waiting for more.
  bool closeAfter;
  FrameSocket::ReadMode mode;
  IoResult expected;
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class FrameSocketBadInputTest : public testing::TestWithParam<BadInputCase> {};

TEST_P(FrameSocketBadInputTest, IsRefusedAndLeaksNoDescriptor) {
  const BadInputCase& c = GetParam();
  int fdsBefore = binder_test::openFdCount();
  {
    Pair pair;
    std::vector<int> fds;
    for (int i = 0; i < c.fdsToSend; ++i) fds.push_back(makeMemfd("x"));
    sendRaw(pair.fds[0], c.bytes, fds);
    // The message in flight holds its own references to the files, so the sender's copies can go
    // now and only those the reader receives can affect the count.
    for (int fd : fds) close(fd);
    if (c.closeAfter) close(pair.fds[0]);
    FrameSocket in(pair.fds[1], c.mode);
    ReceivedFrame frame;
    EXPECT_EQ(c.expected, in.read(&frame)) << c.name;
    if (!c.closeAfter) close(pair.fds[0]);
  }
  // Compared outside the block, once the frame and the socket have been destroyed and have closed
  // what they held.
  EXPECT_EQ(fdsBefore, binder_test::openFdCount()) << c.name;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Entry i describes descriptor i at data offset i * 24, so the data needs 24 bytes per entry: two
// entries sit at 0 and 24 and need 48 bytes.
std::vector<uint8_t> fdObjectTable(uint32_t count) {
  std::vector<uint8_t> table(count * kWireObjectSize);
  for (uint32_t i = 0; i < count; ++i) {
    encodeObject(WireObject{i * 24, ObjectKind::kFd, i}, table.data() + i * kWireObjectSize);
  }
  return table;
}

const auto kGreedy = FrameSocket::ReadMode::kGreedy;
const auto kExact = FrameSocket::ReadMode::kExact;

// A stream that ends early, even in the middle of a header or body, counts as kClosed; bytes or
// descriptors that contradict the header count as kMalformed. For instance, the reply that
// announces 4 bytes is followed by 12, and the 8 surplus bytes get it refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSocketBadInputTest,
    testing::Values(BadInputCase{"garbage", std::vector<uint8_t>(64, 0xee), 0, false, kGreedy,
                                 IoResult::kMalformed},
                    BadInputCase{"truncated header then close", std::vector<uint8_t>(10, 0), 0,
                                 true, kGreedy, IoResult::kClosed},
                    BadInputCase{"truncated body then close",
                                 concat(headerBytes(FrameType::kTransaction, 100, 0, 0),
                                        std::vector<uint8_t>(40, 0)),
                                 0, true, kGreedy, IoResult::kClosed},
                    BadInputCase{"oversize announced",
                                 headerBytes(FrameType::kTransaction, kMaxDataSize + 1, 0, 0), 0,
                                 false, kGreedy, IoResult::kMalformed},
                    BadInputCase{"fds without announcing them",
                                 concat(headerBytes(FrameType::kTransaction, 8, 0, 0),
                                        std::vector<uint8_t>(8, 0)),
                                 2, false, kGreedy, IoResult::kMalformed},
                    BadInputCase{"more fds than announced",
                                 concat(concat(headerBytes(FrameType::kTransaction, 24, 1, 1),
                                               std::vector<uint8_t>(24, 0)),
                                        fdObjectTable(1)),
                                 3, false, kExact, IoResult::kMalformed},
                    BadInputCase{"fewer fds than announced",
                                 concat(concat(headerBytes(FrameType::kTransaction, 48, 2, 2),
                                               std::vector<uint8_t>(48, 0)),
                                        fdObjectTable(2)),
                                 1, false, kExact, IoResult::kMalformed},
                    BadInputCase{"bytes beyond the frame on a call socket",
                                 concat(headerBytes(FrameType::kReply, 4, 0, 0),
                                        std::vector<uint8_t>(12, 0)),
                                 0, false, kGreedy, IoResult::kMalformed},
                    BadInputCase{"object outside the data",
                                 concat(concat(headerBytes(FrameType::kTransaction, 8, 1, 1),
                                               std::vector<uint8_t>(8, 0)),
                                        fdObjectTable(1)),
                                 1, false, kGreedy, IoResult::kMalformed},
                    BadInputCase{"closed before anything", {}, 0, true, kExact, IoResult::kClosed}),
    [](const testing::TestParamInfo<BadInputCase>& caseInfo) {
      std::string name = caseInfo.param.name;
      for (char& ch : name) {
        // Test names may hold only letters, digits and underscores, so "oversize announced"
        // becomes "oversize_announced". The cast matters because isalnum is undefined for negative
        // char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(FrameSocketTest, ExactModeLeavesTheNextFrameInTheSocket) {
  Pair pair;
  std::vector<uint8_t> two = concat(headerBytes(FrameType::kRelease, 0, 0, 0),
                                    headerBytes(FrameType::kChannelLimit, 0, 0, 0));
  two[kFrameHeaderSize + 4] = 0;  // a channel-limit frame has code 0
  // Both frames go out in one send, so the second is already waiting during the first read. A
  // reader that took more than the first frame's bytes would leave the second incomplete.
  sendRaw(pair.fds[0], two, {});
  FrameSocket in(pair.fds[1], kExact);
  ReceivedFrame first;
  ReceivedFrame second;
  ASSERT_EQ(IoResult::kOk, in.read(&first));
  ASSERT_EQ(IoResult::kOk, in.read(&second)) << in.lastProblem();
  EXPECT_EQ(first.header.type, FrameType::kRelease);
  EXPECT_EQ(second.header.type, FrameType::kChannelLimit);
  close(pair.fds[0]);
}

struct FailureCase {
  // Zero means that recvmsg is not made to fail, which the truncation case needs in order to
  // receive the frame for real.
  int error;
  bool truncate;
  IoResult expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "errno " << c.error << (c.truncate ? ", truncated control" : "");
}

class FrameSocketFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FrameSocketFailureTest, ReportsTheFailure) {
  const FailureCase& c = GetParam();
  Pair pair;
  int memfd = makeMemfd("x");
  SampleFrame sample(24, memfd);
  {
    FrameSocket out(pair.fds[0], kGreedy);
    ASSERT_EQ(IoResult::kOk, out.write(sample.frame));
    // Counted with the reading end still open and the memfd in flight inside the socket. Closing
    // the reader takes one away, and a passed descriptor that was not closed would add one back.
    int fdsBefore = binder_test::openFdCount();
    ScriptedRecvOps ops(c.error, c.truncate);
    {
      FrameSocket in(pair.fds[1], kGreedy, ops);
      ReceivedFrame frame;
      EXPECT_EQ(c.expected, in.read(&frame));
    }
    // Whatever arrived is closed, with the socket (one fewer than before).
    EXPECT_EQ(fdsBefore - 1, binder_test::openFdCount());
  }
  close(memfd);
}

// EAGAIN is what a blocking socket gives when its receive timeout runs out, hence kTimeout.
// Truncated control data is what the kernel reports when it could not deliver all descriptors,
// hence kNoDescriptors although the bytes arrived.
INSTANTIATE_TEST_SUITE_P(Cases, FrameSocketFailureTest,
                         testing::Values(FailureCase{EAGAIN, false, IoResult::kTimeout},
                                         FailureCase{ECONNRESET, false, IoResult::kClosed},
                                         FailureCase{EBADF, false, IoResult::kError},
                                         FailureCase{0, true, IoResult::kNoDescriptors}));

TEST(FrameSocketTest, WriteToAPeerThatIsGoneFailsWithoutSignal) {
  Pair pair;
  close(pair.fds[1]);
  FrameSocket out(pair.fds[0], kGreedy);
  int memfd = makeMemfd("x");
  SampleFrame sample(24, memfd);
  // Sending on a stream whose peer is closed raises SIGPIPE unless it is suppressed, and its
  // default action would kill the whole test process, so getting past this line is part of the
  // check.
  EXPECT_EQ(IoResult::kClosed, out.write(sample.frame));
  close(memfd);
}

TEST(FrameSocketTest, ShutdownWakesABlockedReader) {
  Pair pair;
  FrameSocket in(pair.fds[1], kGreedy);
  // Starts as a value the test does not accept, so a reader that stored nothing would be noticed.
  IoResult result = IoResult::kOk;
  std::thread reader([&] {
    ReceivedFrame frame;
    result = in.read(&frame);
  });
  // The reader may not have reached its receive call yet. Either order works, because a socket
  // that has been shut down also reports the end of the stream to a receive that starts later.
  in.shutdown();
  reader.join();
  EXPECT_EQ(IoResult::kClosed, result);
  close(pair.fds[0]);
}

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
