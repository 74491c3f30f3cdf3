// The reference service's state machine, its result codes and its sessions, in one process: the
// implementation is called as a local binder (fromBinder of its own binder is the object).
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <securecamera/protocol.h>

#include "camera_status_record.h"
#include "frame_memory.h"
#include "frame_report.h"
#include "little_endian.h"
#include "process_counts.h"
#include "secure_camera_service.h"
#include "shared_frame.h"
#include "test_pattern.h"
#include "test_processes.h"

namespace securecamera {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using securecamera_test::eventually;

// The binder methods answer their result as an int32_t, so the tests compare with this integer
// form and not with the enum.
constexpr int32_t kOk = toInt(CameraResult::kOk);

// Records every report; can be made to block inside the callback to play a slow client.
class RecordingCallback : public BnInfoCallback {
 public:
  // The report is decoded and stored only after the wait ends, so count() stays at 0 while the
  // first callback is held. The wait gives up the mutex, which lets block() and count() run in the
  // meantime.
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                         const std::vector<uint8_t>& data) override {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !blocked_; });
    std::optional<FrameReport> r = FrameReport::decode(first, second, data);
    // A report that does not decode is counted instead of failing here, and the tests that care
    // compare malformed() with 0.
    if (r)
      reports_.push_back(*r);
    else
      ++malformed_;
    return ndk::ScopedAStatus::ok();
  }
  // Returns a copy taken under the lock, so a test can walk the reports without racing a delivery.
  std::vector<FrameReport> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }
  int malformed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return malformed_;
  }
  // Only callbacks that have not yet passed the wait are held. A test that wants the very first
  // report to get stuck therefore calls block(true) before it opens the session.
  void block(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = on;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool blocked_ = false;
  std::vector<FrameReport> reports_;
  int malformed_ = 0;
};

// The returned handle owns fd and closes it on destruction, so a caller that still needs its own
// descriptor passes a dup(). NativeHandle cannot be copied because of its descriptors, hence the
// emplace() and the filling in place.
std::optional<NativeHandle> handleFor(int fd, std::vector<int32_t> ints) {
  std::optional<NativeHandle> h;
  h.emplace();
  h->fds.emplace_back(fd);
  h->ints = std::move(ints);
  return h;
}

// Packs the values in the order given. For a frame size that is width first: {40, 30} is later
// reported by the status record as width 40 and height 30.
std::vector<uint8_t> u32Bytes(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) appendU32(&out, v);
  return out;
}

class ServiceStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NDK binder objects have to be made through SharedRefBase::make, which sets up the reference
    // that asBinder() relies on.
    impl_ = ndk::SharedRefBase::make<SecureCameraService>(ServiceConfig{500});
    // Through the binder, as a client in this process reaches it.
    camera_ = ISecureCamera::fromBinder(impl_->asBinder());
    // A fatal failure in SetUp keeps the test body from running, so the helpers below can use
    // camera_ without a null check.
    ASSERT_NE(camera_, nullptr);
  }
  // Runs after a failed assertion too, when the camera may still be streaming or a session may
  // still be open.
  void TearDown() override { impl_->shutdown(); }

  // The result starts at 99, outside the range of -9 to 0 that the concurrency test allows, so a
  // call that returns without writing its result cannot pass for kOk. The other helpers do the
  // same.
  int32_t initHal() {
    int32_t r = 99;
    EXPECT_TRUE(camera_->InitCameraHal(&r).isOk());
    return r;
  }
  // The defaults form a request that is accepted from kReady: rate 0, no size and no shared
  // buffer.
  int32_t start(int32_t rate = 0, const std::vector<uint8_t>& data = {},
                const std::optional<NativeHandle>& handle = std::nullopt) {
    int32_t r = 99;
    EXPECT_TRUE(camera_->StartCamera(rate, data, handle, &r).isOk());
    return r;
  }
  // The label travels as its plain bytes with no terminating zero. A budget of 0 does not cut the
  // reports off after a count, as the test that waits for 20 of them relies on.
  int32_t initTa(const std::shared_ptr<IInfoCallback>& cb, int32_t budget = 0,
                 const std::string& label = "test") {
    int32_t r = 99;
    EXPECT_TRUE(
        camera_->InitCameraTa(budget, std::vector<uint8_t>(label.begin(), label.end()), cb, &r)
            .isOk());
    return r;
  }
  int32_t end() {
    int32_t r = 99;
    EXPECT_TRUE(camera_->EndCamera(&r).isOk());
    return r;
  }
  int32_t send(SendCommand c, const std::vector<uint8_t>& data) {
    return sendValue(static_cast<int32_t>(c), data);
  }
  // Takes the raw number so that a test can also send values that are no SendCommand, such as 99.
  int32_t sendValue(int32_t value, const std::vector<uint8_t>& data) {
    int32_t r = 99;
    EXPECT_TRUE(camera_->SendData(value, data, &r).isOk());
    return r;
  }
  // The vector works in both directions: its size on entry says how many bytes are asked for, and
  // on return it holds the answer, which may be shorter. Set its size again before reusing it.
  int32_t get(int32_t value, std::vector<uint8_t>* data) {
    int32_t r = 99;
    EXPECT_TRUE(camera_->GetData(value, data, &r).isOk());
    return r;
  }
  // Asks for exactly one whole record and works in every state, kClosed included. If the bytes do
  // not decode, the failure is recorded and a default record is returned, so callers need no check
  // of their own.
  CameraStatusRecord status() {
    std::vector<uint8_t> bytes(CameraStatusRecord::kBytes);
    EXPECT_EQ(get(static_cast<int32_t>(GetCommand::kGetStatus), &bytes), kOk);
    std::optional<CameraStatusRecord> r = CameraStatusRecord::decode(bytes);
    EXPECT_TRUE(r.has_value());
    return r.value_or(CameraStatusRecord{});
  }
  // Polls the status record, so it counts frames the service has produced, not reports a callback
  // has received; waitForCount() is for those.
  bool framesAtLeast(uint32_t n) {
    return eventually([&] { return status().framesProduced >= n; });
  }
  // Walks the legal path from the state SetUp leaves: nothing for kClosed, initHal() for kReady,
  // and initHal() then start() for kStreaming. The ASSERT macros need a function that returns
  // void.
  void bringTo(CameraState state) {
    if (state == CameraState::kClosed) return;
    ASSERT_EQ(initHal(), kOk);
    if (state == CameraState::kStreaming) {
      ASSERT_EQ(start(), kOk);
    }
  }

  // Calls under test go through camera_; impl_ is kept for shutdown() in TearDown.
  std::shared_ptr<SecureCameraService> impl_;
  std::shared_ptr<ISecureCamera> camera_;
};

// --- The state machine: every operation from every state ----------------------------------

enum class Op { kInitHal, kStart, kEnd, kInitTa, kSetRate };

// One row of the table: in state `from`, `op` must answer `result` and leave the camera in `to`. A
// refused operation has `to` equal to `from`.
struct Transition {
  const char* name;
  CameraState from;
  Op op;
  CameraResult result;
  CameraState to;
};

// Names the case in test output (instead of its bytes, which hold an address).
void PrintTo(const Transition& t, std::ostream* os) {
  *os << t.name;
}

class StateMachineTest : public ServiceStateTest,
                         public ::testing::WithParamInterface<Transition> {};

TEST_P(StateMachineTest, AnswersAndMoves) {
  const Transition& t = GetParam();
  bringTo(t.from);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  int32_t r = 99;
  switch (t.op) {
    case Op::kInitHal:
      r = initHal();
      break;
    case Op::kStart:
      r = start();
      break;
    case Op::kEnd:
      r = end();
      break;
    case Op::kInitTa:
      r = initTa(cb);
      break;
    case Op::kSetRate:
      // 100 is a valid rate, so the state alone decides between kOk and kWrongState.
      r = send(SendCommand::kSetRate, u32Bytes({100}));
      break;
  }
  EXPECT_EQ(r, toInt(t.result)) << cameraResultName(r);
  // The state is checked after refusals as well. For ReadyInitHal the answer is kWrongState and
  // the camera must still be kReady.
  EXPECT_EQ(status().state, t.to);
}

// Three states times five operations give 15 rows, so a new state or operation needs its rows
// added by hand. InitTa never moves the state, and End reaches kClosed from kReady as well as from
// kStreaming.
const Transition kTransitions[] = {
    {"ClosedInitHal", CameraState::kClosed, Op::kInitHal, CameraResult::kOk, CameraState::kReady},
    {"ClosedStart", CameraState::kClosed, Op::kStart, CameraResult::kWrongState,
     CameraState::kClosed},
    {"ClosedEnd", CameraState::kClosed, Op::kEnd, CameraResult::kWrongState, CameraState::kClosed},
    {"ClosedInitTa", CameraState::kClosed, Op::kInitTa, CameraResult::kWrongState,
     CameraState::kClosed},
    {"ClosedSetRate", CameraState::kClosed, Op::kSetRate, CameraResult::kWrongState,
     CameraState::kClosed},
    {"ReadyInitHal", CameraState::kReady, Op::kInitHal, CameraResult::kWrongState,
     CameraState::kReady},
    {"ReadyStart", CameraState::kReady, Op::kStart, CameraResult::kOk, CameraState::kStreaming},
    {"ReadyEnd", CameraState::kReady, Op::kEnd, CameraResult::kOk, CameraState::kClosed},
    {"ReadyInitTa", CameraState::kReady, Op::kInitTa, CameraResult::kOk, CameraState::kReady},
    {"ReadySetRate", CameraState::kReady, Op::kSetRate, CameraResult::kWrongState,
     CameraState::kReady},
    {"StreamingInitHal", CameraState::kStreaming, Op::kInitHal, CameraResult::kWrongState,
     CameraState::kStreaming},
    {"StreamingStart", CameraState::kStreaming, Op::kStart, CameraResult::kWrongState,
     CameraState::kStreaming},
    {"StreamingEnd", CameraState::kStreaming, Op::kEnd, CameraResult::kOk, CameraState::kClosed},
    {"StreamingInitTa", CameraState::kStreaming, Op::kInitTa, CameraResult::kOk,
     CameraState::kStreaming},
    {"StreamingSetRate", CameraState::kStreaming, Op::kSetRate, CameraResult::kOk,
     CameraState::kStreaming},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transitions, StateMachineTest, ::testing::ValuesIn(kTransitions),
                         [](const auto& p) { return std::string(p.param.name); });

// Shows that end() leaves nothing behind that would stop the next initHal() and start() on the
// same service object.
TEST_F(ServiceStateTest, CyclesThroughTheStatesRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(initHal(), kOk);
    ASSERT_EQ(start(), kOk);
    ASSERT_TRUE(framesAtLeast(2));
    ASSERT_EQ(end(), kOk);
    EXPECT_EQ(status().state, CameraState::kClosed);
  }
}

// --- StartCamera's inputs ----------------------------------------------------------------

enum class HandleKind {
  kNone,      // no handle at all
  kNoFds,     // a handle with no descriptor
  kMinusOne,  // fds[0] is -1
  kPipe,      // not a memory file
  kUnsealed,  // a memfd that could still shrink under the mapping
  kTooSmall,  // sealed, but shorter than header + frame
  kGood,      // sealed and big enough for 16x16
};

// `data` and `ints` can both carry a frame size: `data` as packed bytes, `ints` as the width and
// height beside the handle's descriptor. When both are given they have to agree.
struct StartCase {
  const char* name;
  int32_t rate;
  std::vector<uint8_t> data;
  HandleKind handle;
  std::vector<int32_t> ints;
  CameraResult result;
};

// Names the case in test output (instead of its bytes, which hold addresses).
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartCameraTest : public ServiceStateTest, public ::testing::WithParamInterface<StartCase> {
 protected:
  // Each kind but kGood spoils one property of an otherwise usable handle. The sizes are worked
  // out for 16x16, so rows that use a memory file pass k16 unless the integers themselves are what
  // is being tested.
  std::optional<NativeHandle> makeHandle(HandleKind kind, std::vector<int32_t> ints) {
    const size_t good = sharedBufferBytes(FrameFormat{16, 16});
    switch (kind) {
      case HandleKind::kNone:
        return std::nullopt;
      case HandleKind::kNoFds: {
        std::optional<NativeHandle> h;
        h.emplace();
        h->ints = std::move(ints);
        return h;
      }
      case HandleKind::kMinusOne:
        return handleFor(-1, std::move(ints));
      case HandleKind::kPipe: {
        // The write end is closed at once and the read end goes to the handle, so neither is left
        // over for the descriptor count at the end of the test.
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        close(p[1]);
        return handleFor(p[0], std::move(ints));
      }
      case HandleKind::kUnsealed: {
        // A memfd made without MFD_ALLOW_SEALING cannot be sealed later. Its length is correct, so
        // the missing seals are the only reason to refuse it.
        int fd = memfd_create("unsealed", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(good)), 0);
        return handleFor(fd, std::move(ints));
      }
      case HandleKind::kTooSmall: {
        // One byte short of the needed size, which pins the exact boundary.
        FrameMemory m = FrameMemory::create(good - 1);
        // `m` goes out of scope with this case, so the handle gets a descriptor of its own that
        // keeps the memory alive.
        return handleFor(dup(m.fd()), std::move(ints));
      }
      case HandleKind::kGood: {
        FrameMemory m = FrameMemory::create(good);
        return handleFor(dup(m.fd()), std::move(ints));
      }
    }
    return std::nullopt;
  }
};

TEST_P(StartCameraTest, AnswersItsResultAndLeavesNoDescriptor) {
  const StartCase& c = GetParam();
  ASSERT_EQ(initHal(), kOk);
  // Taken before the handle is made, so a descriptor that the call duplicates and keeps after
  // end() shows up as a difference.
  const int fdsBefore = binder_test::openFdCount();
  {
    std::optional<NativeHandle> handle = makeHandle(c.handle, c.ints);
    EXPECT_EQ(start(c.rate, c.data, handle), toInt(c.result));
  }  // the handle closes its descriptors here, as the dispatcher does after the call
  // A refused start must leave the camera in kReady, not half started. That is also why end()
  // below can expect kOk for each row.
  EXPECT_EQ(status().state,
            c.result == CameraResult::kOk ? CameraState::kStreaming : CameraState::kReady);
  EXPECT_EQ(end(), kOk);
  EXPECT_EQ(binder_test::openFdCount(), fdsBefore);
}

const std::vector<int32_t> k16{16, 16};

// The rows sit on both sides of the limits: rate 1000 passes and 1001 does not. 4097x1 is refused
// for its width although it has few pixels. 4096x244 is 999,424 pixels and passes, while 1000x1000
// is 1,000,000 and does not, though each side is within the limit.
INSTANTIATE_TEST_SUITE_P(
    Inputs, StartCameraTest,
    ::testing::Values(
        StartCase{"Defaults", 0, {}, HandleKind::kNone, {}, CameraResult::kOk},
        StartCase{"RateAndSizeInData",
                  1000,
                  u32Bytes({640, 480}),
                  HandleKind::kNone,
                  {},
                  CameraResult::kOk},
        StartCase{"GoodHandle", 10, {}, HandleKind::kGood, k16, CameraResult::kOk},
        StartCase{"HandleAndDataAgree", 10, u32Bytes({16, 16}), HandleKind::kGood, k16,
                  CameraResult::kOk},
        StartCase{"NegativeRate", -1, {}, HandleKind::kNone, {}, CameraResult::kBadArgument},
        StartCase{"RateTooHigh", 1001, {}, HandleKind::kNone, {}, CameraResult::kBadArgument},
        StartCase{"DataNotASize", 0, {1, 2, 3}, HandleKind::kNone, {}, CameraResult::kBadArgument},
        StartCase{
            "ZeroWidth", 0, u32Bytes({0, 10}), HandleKind::kNone, {}, CameraResult::kBadArgument},
        StartCase{
            "TooWide", 0, u32Bytes({4097, 1}), HandleKind::kNone, {}, CameraResult::kBadArgument},
        // The largest frame fits one GetData with its header; a million pixels do not.
        StartCase{
            "LargestFrame", 0, u32Bytes({4096, 244}), HandleKind::kNone, {}, CameraResult::kOk},
        StartCase{"FrameTooLarge",
                  0,
                  u32Bytes({1000, 1000}),
                  HandleKind::kNone,
                  {},
                  CameraResult::kBadArgument},
        StartCase{"OneInt", 0, {}, HandleKind::kGood, {16}, CameraResult::kBadArgument},
        StartCase{"NegativeInts", 0, {}, HandleKind::kGood, {-16, 16}, CameraResult::kBadArgument},
        StartCase{"HandleAndDataDisagree", 0, u32Bytes({8, 8}), HandleKind::kGood, k16,
                  CameraResult::kBadArgument},
        StartCase{"NoDescriptor", 0, {}, HandleKind::kNoFds, k16, CameraResult::kBadHandle},
        StartCase{
            "DescriptorMinusOne", 0, {}, HandleKind::kMinusOne, k16, CameraResult::kBadHandle},
        StartCase{"Pipe", 0, {}, HandleKind::kPipe, k16, CameraResult::kBadHandle},
        StartCase{"Unsealed", 0, {}, HandleKind::kUnsealed, k16, CameraResult::kBadHandle},
        StartCase{"TooSmall", 0, {}, HandleKind::kTooSmall, k16, CameraResult::kBadHandle}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Frames: the shared buffer, GetData and the callbacks -----------------------------------

TEST_F(ServiceStateTest, WritesTheTestPatternIntoTheSharedBuffer) {
  // Width and height differ, so a service that swapped them would fail the format comparison.
  const FrameFormat format{32, 8};
  FrameMemory memory = FrameMemory::create(sharedBufferBytes(format));
  ASSERT_TRUE(memory.valid());
  ASSERT_EQ(initHal(), kOk);
  // The service gets a duplicate, and the test keeps `memory` with its mapping so that it can read
  // the buffer after the camera has ended.
  ASSERT_EQ(start(1000, {}, handleFor(dup(memory.fd()), {32, 8})), kOk);
  EXPECT_EQ(status().sharedBufferBytes, sharedBufferBytes(format));
  ASSERT_TRUE(framesAtLeast(5));
  ASSERT_EQ(end(), kOk);  // the writer has stopped: the buffer holds its last frame

  std::optional<SharedFrame> f = readSharedFrame(memory.data(), memory.size());
  ASSERT_TRUE(f.has_value());
  EXPECT_GE(f->frame, 5u);
  EXPECT_EQ(f->format, format);
  // The expected pixels depend on the frame number, so the number read from the buffer has to
  // belong to the pixels beside it; a header from one frame with pixels from another would not
  // match.
  EXPECT_TRUE(matchesPattern(format, f->frame, f->pixels.data(), f->pixels.size()));
  EXPECT_EQ(f->checksum, patternChecksum(format, f->frame));
  EXPECT_EQ(status().sharedBufferBytes, 0u);
}

TEST_F(ServiceStateTest, GetFrameAnswersTheLatestFrameUpToTheAskedSize) {
  const FrameFormat format{20, 10};
  ASSERT_EQ(initHal(), kOk);
  ASSERT_EQ(start(500, u32Bytes({20, 10})), kOk);
  ASSERT_TRUE(framesAtLeast(1));
  const int32_t kFrame = static_cast<int32_t>(GetCommand::kGetFrame);

  // Far more than a 20x10 frame needs, so the answer must shrink to the real size of header and
  // pixels.
  std::vector<uint8_t> whole(100000);
  ASSERT_EQ(get(kFrame, &whole), kOk);
  ASSERT_EQ(whole.size(), sharedBufferBytes(format));
  std::optional<SharedFrame> f = readSharedFrame(whole.data(), whole.size());
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(matchesPattern(format, f->frame, f->pixels.data(), f->pixels.size()));
  EXPECT_EQ(f->checksum, patternChecksum(format, f->frame));

  // A smaller request is cut to the asked size and still answers kOk; it is not an error.
  std::vector<uint8_t> part(40);
  ASSERT_EQ(get(kFrame, &part), kOk);
  EXPECT_EQ(part.size(), 40u);
  // Asking for zero bytes is valid too and gives an empty answer.
  std::vector<uint8_t> none;
  ASSERT_EQ(get(kFrame, &none), kOk);
  EXPECT_TRUE(none.empty());
}

bool waitForCount(RecordingCallback& cb, size_t n) {
  return eventually([&] { return cb.count() >= n; });
}

TEST_F(ServiceStateTest, ReportsEveryFrameToTheSessionInOrder) {
  const FrameFormat format{24, 6};
  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  // The session opens before the stream starts, otherwise the first frames would go unreported and
  // the numbering below would not begin at 1.
  ASSERT_EQ(initTa(cb), kOk);
  ASSERT_EQ(start(500, u32Bytes({24, 6})), kOk);
  ASSERT_TRUE(waitForCount(*cb, 20));
  ASSERT_EQ(end(), kOk);

  std::vector<FrameReport> reports = cb->reports();
  ASSERT_GE(reports.size(), 20u);
  EXPECT_EQ(cb->malformed(), 0);
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    // Nothing was dropped, so the frames are 1, 2, 3, ... with no gap.
    EXPECT_EQ(reports[i].frame, i + 1);
    EXPECT_EQ(reports[i].dropped, 0u);
    EXPECT_EQ(reports[i].format, format);
    EXPECT_EQ(reports[i].checksum, patternChecksum(format, reports[i].frame));
  }
}

TEST_F(ServiceStateTest, ABudgetLimitsTheReports) {
  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_EQ(initTa(cb, 3), kOk);
  ASSERT_EQ(start(500), kOk);
  // Waiting for the third report first and then for 30 frames gives an unwanted fourth report time
  // to arrive before the count is compared.
  ASSERT_TRUE(waitForCount(*cb, 3));
  // Frames go on; the budget was spent when the third was posted.
  ASSERT_TRUE(framesAtLeast(30));
  std::vector<uint8_t> d(1);
  ASSERT_EQ(end(), kOk);
  EXPECT_EQ(cb->count(), 3u);
}

TEST_F(ServiceStateTest, ASlowClientLosesOldReportsAndDoesNotHoldUpEndCamera) {
  ASSERT_EQ(initHal(), kOk);
  auto slow = ndk::SharedRefBase::make<RecordingCallback>();
  // Has to come before the session opens, so that the first report is the one that gets stuck.
  slow->block(true);
  ASSERT_EQ(initTa(slow), kOk);
  ASSERT_EQ(start(1000), kOk);
  // Its delivery thread is stuck in the first report; the queue overflows.
  ASSERT_TRUE(framesAtLeast(kSessionQueueDepth + 20));
  ASSERT_EQ(end(), kOk);  // returns although the callback is still blocked
  // The session is already gone from the open ones, but it counts as ending for as long as its
  // callback has not returned.
  EXPECT_EQ(status().sessions, 0u);
  EXPECT_EQ(status().sessionsEnding, 1u);
  slow->block(false);
  EXPECT_TRUE(eventually([&] { return status().sessionsEnding == 0; }));
  // Only the report in flight was delivered: the queue was dropped when the session ended.
  EXPECT_EQ(slow->count(), 1u);
}

// Unlike the test above, the callback is released before end(), so the reports still queued are
// delivered and can be examined.
TEST_F(ServiceStateTest, DroppedReportsAreCountedForTheClient) {
  ASSERT_EQ(initHal(), kOk);
  auto slow = ndk::SharedRefBase::make<RecordingCallback>();
  slow->block(true);
  ASSERT_EQ(initTa(slow), kOk);
  ASSERT_EQ(start(1000), kOk);
  ASSERT_TRUE(framesAtLeast(kSessionQueueDepth + 20));
  slow->block(false);
  // One report was stuck in the callback and a full queue stood behind it, which makes the depth
  // plus one.
  ASSERT_TRUE(waitForCount(*slow, kSessionQueueDepth + 1));
  ASSERT_EQ(end(), kOk);
  std::vector<FrameReport> reports = slow->reports();
  // After the blocked first report, frames arrive with a gap that `dropped` accounts for.
  uint32_t gaps = 0;
  // Starts at 1 because each step compares with the report before it. If frame 1 is followed by
  // frame 21, then 21 - 1 - 1 = 19 frames are missing and that report must say 19. `dropped` is a
  // running total, so later gaps add to it.
  for (size_t i = 1; i < reports.size(); ++i) {
    ASSERT_GT(reports[i].frame, reports[i - 1].frame);
    gaps += reports[i].frame - reports[i - 1].frame - 1;
    EXPECT_EQ(reports[i].dropped, gaps) << "report " << i;
  }
  // Without this the test would also pass if the queue had never overflowed.
  EXPECT_GT(gaps, 0u);
}

// --- Sessions ------------------------------------------------------------------------------

TEST_F(ServiceStateTest, InitCameraTaRefusesBadInput) {
  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  // The order matters: the longest label has to succeed, because the last row needs that session
  // to be open already. The refused rows before it must not open one, which the final count of 1
  // confirms.
  struct Case {
    const char* name;
    std::shared_ptr<IInfoCallback> callback;
    int32_t budget;
    std::string label;
    CameraResult result;
  } cases[] = {
      {"null callback", nullptr, 0, "x", CameraResult::kBadArgument},
      {"negative budget", cb, -1, "x", CameraResult::kBadArgument},
      {"label too long", cb, 0, std::string(kMaxLabelBytes + 1, 'a'), CameraResult::kBadArgument},
      {"longest label", cb, 0, std::string(kMaxLabelBytes, 'a'), CameraResult::kOk},
      {"second session of this process", cb, 0, "again", CameraResult::kSessionExists},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(initTa(c.callback, c.budget, c.label), toInt(c.result)) << c.name;
  }
  EXPECT_EQ(status().sessions, 1u);
}

TEST_F(ServiceStateTest, SessionCommandsNeedASession) {
  ASSERT_EQ(initHal(), kOk);
  // Given a size so that the check for an empty answer below means something.
  std::vector<uint8_t> out(16);
  const int32_t kNoSession = toInt(CameraResult::kNoSession);
  EXPECT_EQ(send(SendCommand::kStore, {1, 2, 3}), kNoSession);
  EXPECT_EQ(send(SendCommand::kCloseSession, {}), kNoSession);
  EXPECT_EQ(get(static_cast<int32_t>(GetCommand::kGetStored), &out), kNoSession);
  EXPECT_TRUE(out.empty()) << "a refused GetData answers no bytes";
}

TEST_F(ServiceStateTest, StoresAndAnswersSessionData) {
  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_EQ(initTa(cb), kOk);
  const int32_t kStored = static_cast<int32_t>(GetCommand::kGetStored);
  std::vector<uint8_t> bytes = {9, 8, 7, 6, 5};
  ASSERT_EQ(send(SendCommand::kStore, bytes), kOk);

  std::vector<uint8_t> all(100);
  ASSERT_EQ(get(kStored, &all), kOk);
  EXPECT_EQ(all, bytes);
  std::vector<uint8_t> two(2);
  ASSERT_EQ(get(kStored, &two), kOk);
  EXPECT_EQ(two, (std::vector<uint8_t>{9, 8}));

  // One byte over the limit.
  EXPECT_EQ(send(SendCommand::kStore, std::vector<uint8_t>(kMaxStoredBytes + 1)),
            toInt(CameraResult::kBadArgument));
  // The earlier get() shrank `all` to five bytes. Asking for 100 again would reveal stored data
  // that had grown longer.
  all.assign(100, 0);
  ASSERT_EQ(get(kStored, &all), kOk);
  EXPECT_EQ(all, bytes) << "a refused store keeps what was stored";

  ASSERT_EQ(send(SendCommand::kCloseSession, {}), kOk);
  EXPECT_EQ(status().sessions, 0u);
  EXPECT_EQ(get(kStored, &all), toInt(CameraResult::kNoSession));
}

TEST_F(ServiceStateTest, CommandArgumentsAreChecked) {
  // `value` is the raw command number, which allows numbers that name no command. `data` is used
  // by the send rows only; the get rows always ask for 64 bytes.
  struct Case {
    const char* name;
    bool streaming;
    bool isSend;
    int32_t value;
    std::vector<uint8_t> data;
    CameraResult result;
  } cases[] = {
      {"unknown send command", true, true, 99, {}, CameraResult::kUnknownCommand},
      {"send command 0", true, true, 0, {}, CameraResult::kUnknownCommand},
      {"unknown get command", true, false, 0, {}, CameraResult::kUnknownCommand},
      {"negative get command", true, false, -5, {}, CameraResult::kUnknownCommand},
      {"rate of three bytes", true, true, 1, {1, 0, 0}, CameraResult::kBadArgument},
      {"rate 0", true, true, 1, u32Bytes({0}), CameraResult::kBadArgument},
      {"rate 1001", true, true, 1, u32Bytes({1001}), CameraResult::kBadArgument},
      {"rate 1", true, true, 1, u32Bytes({1}), CameraResult::kOk},
      {"close with data", true, true, 3, {1}, CameraResult::kBadArgument},
      {"frame while not streaming", false, false, 1, {}, CameraResult::kWrongState},
  };
  // Each row runs its own cycle from initHal() to end(), so a rate set in one row cannot affect
  // the next. No session is ever opened, so "close with data" also shows that the argument is
  // checked before the session: the same command without data answers kNoSession.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(initHal(), kOk);
    if (c.streaming) {
      ASSERT_EQ(start(), kOk);
    }
    if (c.isSend) {
      EXPECT_EQ(sendValue(c.value, c.data), toInt(c.result));
    } else {
      std::vector<uint8_t> out(64);
      EXPECT_EQ(get(c.value, &out), toInt(c.result));
    }
    ASSERT_EQ(end(), kOk);
  }
}

TEST_F(ServiceStateTest, StatusRecordFollowsTheCameraAndTheAskedSize) {
  CameraStatusRecord closed = status();
  EXPECT_EQ(closed.state, CameraState::kClosed);
  EXPECT_EQ(closed.sessions, 0u);

  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_EQ(initTa(cb), kOk);
  ASSERT_EQ(start(250, u32Bytes({40, 30})), kOk);
  ASSERT_TRUE(framesAtLeast(1));
  CameraStatusRecord s = status();
  EXPECT_EQ(s.state, CameraState::kStreaming);
  EXPECT_EQ(s.width, 40u);
  EXPECT_EQ(s.height, 30u);
  EXPECT_EQ(s.rate, 250u);
  EXPECT_EQ(s.sessions, 1u);
  // The stream was started without a handle, so there is no shared buffer to report.
  EXPECT_EQ(s.sharedBufferBytes, 0u);

  // A short request gets the first bytes of the record instead of a refusal.
  std::vector<uint8_t> small(5);
  ASSERT_EQ(get(static_cast<int32_t>(GetCommand::kGetStatus), &small), kOk);
  EXPECT_EQ(small.size(), 5u);
}

TEST_F(ServiceStateTest, EndCameraEndsEverySessionAndReleasesItsCallback) {
  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  // Watches the callback's reference count without adding to it.
  std::weak_ptr<RecordingCallback> weak = cb;
  ASSERT_EQ(initTa(cb), kOk);
  ASSERT_EQ(start(500), kOk);
  ASSERT_TRUE(waitForCount(*cb, 2));
  ASSERT_EQ(end(), kOk);
  // An ending session may still hold the callback, so the count is only meaningful once
  // sessionsEnding has dropped to 0 as well.
  EXPECT_TRUE(eventually([&] {
    CameraStatusRecord s = status();
    return s.sessions == 0 && s.sessionsEnding == 0;
  }));
  // Only this test holds the callback now.
  EXPECT_EQ(weak.use_count(), 1);
  // And a new session may open on the next cycle.
  ASSERT_EQ(initHal(), kOk);
  EXPECT_EQ(initTa(cb), kOk);
}

TEST_F(ServiceStateTest, DumpDescribesStateStreamAndSessions) {
  ASSERT_EQ(initHal(), kOk);
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_EQ(initTa(cb, 0, "dump-label"), kOk);
  ASSERT_EQ(start(500, u32Bytes({12, 34})), kOk);
  ASSERT_TRUE(waitForCount(*cb, 1));

  int fd = memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(camera_->dump(fd, nullptr, 0), STATUS_OK);
  std::string text(8192, '\0');
  // pread reads from offset 0; a plain read would continue at the position where the dump stopped
  // writing.
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  ASSERT_GT(n, 0);
  // Cuts the string to what was read, so searches and failure messages leave out the unused zero
  // bytes.
  text.resize(static_cast<size_t>(n));
  for (const char* expected : {"state: STREAMING", "12x34 at 500 fps", "sessions: 1 open",
                               "label \"dump-label\"", "death link no"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(camera_->dump(-1, nullptr, 0), STATUS_BAD_VALUE);
}

TEST_F(ServiceStateTest, ConcurrentClientsKeepTheServiceConsistent) {
  // One callback is shared by the four threads, so session requests compete for this process's
  // single session.
  auto cb = ndk::SharedRefBase::make<RecordingCallback>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        int32_t r = 0;
        std::vector<uint8_t> out(64);
        // Adding t shifts the threads against each other: at i = 0 thread 0 calls InitCameraHal
        // while thread 3 calls GetData.
        switch ((i + t) % 7) {
          case 0:
            camera_->InitCameraHal(&r);
            break;
          case 1:
            camera_->StartCamera(1000, {}, std::nullopt, &r);
            break;
          case 2:
            camera_->InitCameraTa(0, {}, cb, &r);
            break;
          case 3:
            camera_->GetData(1, &out, &r);
            break;
          case 4:
            camera_->SendData(1, u32Bytes({900}), &r);
            break;
          case 5:
            camera_->GetData(2, &out, &r);
            break;
          case 6:
            // Ends the camera in only a third of these turns, so that it streams for longer
            // stretches. Thread 0 gets here at i = 6, 13, 20 and 27, and calls EndCamera at 6 and
            // 27.
            if (i % 3 == 0) camera_->EndCamera(&r);
            break;
        }
        // Which result is right depends on how the threads interleave, so only the range of the
        // result codes is checked. A skipped EndCamera leaves r at 0, which passes.
        EXPECT_LE(r, 0);
        EXPECT_GE(r, -9);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  int32_t r = 0;
  // The result is ignored, because a thread may already have closed the camera and kWrongState is
  // then a proper answer.
  camera_->EndCamera(&r);
  EXPECT_TRUE(eventually([&] {
    CameraStatusRecord s = status();
    return s.state == CameraState::kClosed && s.sessions == 0 && s.sessionsEnding == 0;
  }));
  EXPECT_EQ(cb->malformed(), 0);
}

}  // namespace
}  // namespace securecamera
