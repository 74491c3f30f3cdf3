// The command loop of the driver transport against a stand-in for the kernel: what a call writes,
// how every return met on the way is answered, and that every buffer the "driver" hands over is
// given back, its descriptors closed, whatever it holds.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_process.h"
#include "driver/return_reader.h"
#include "fake_device.h"
#include "seam/interface_token.h"
#include "seam/parcel_internal.h"

namespace driver_test {
namespace {

using namespace binder_host::driver;

std::vector<uint8_t> int32Bytes(int32_t value) {
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

std::vector<uint8_t> flatBytes(const FlatObject& flat) {
  std::vector<uint8_t> out(sizeof(flat));
  std::memcpy(out.data(), &flat, sizeof(flat));
  return out;
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The buffers named by the BC_FREE_BUFFER commands written.
std::vector<uint64_t> freedBuffers(const FakeDevice& device) {
  std::vector<uint8_t> bytes = device.written();
  std::vector<uint64_t> out;
  size_t pos = 0;
  Return r;
  while (readReturn(bytes.data(), bytes.size(), &pos, &r) == ReadResult::kReturn) {
    uint64_t buffer = 0;
    if (r.code == kBcFreeBuffer && r.as(&buffer)) out.push_back(buffer);
  }
  return out;
}

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// How often `fd`, a descriptor the "driver" installed, was closed since the device had recorded
// `closedBefore` closes: through the device (which holds those open, see holdClosed) or by a
// parcel that took it. Closes the descriptor if it is still open, so that a case leaves nothing.
size_t timesClosed(const FakeDevice& device, size_t closedBefore, int fd) {
  std::vector<int> closed = device.closed();
  size_t times = static_cast<size_t>(
      std::count(closed.begin() + static_cast<std::ptrdiff_t>(closedBefore), closed.end(), fd));
  if (isOpen(fd)) {
    close(fd);
  } else {
    ++times;
  }
  return times;
}

int gDestroyed = 0;

binder_status_t answerPlusOne(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, value + 1);
  return status;
}

AIBinder_Class* localClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "test.driver.ILoop", [](void* args) { return args; }, [](void*) { ++gDestroyed; },
      answerPlusOne);
  return clazz;
}

class CommandLoopTest : public ::testing::Test {
 protected:
  CommandLoopTest() {
    auto device = std::make_unique<FakeDevice>();
    device_ = device.get();
    process_ = DriverProcess::create(std::move(device));
  }

  binder_status_t transact(uint32_t handle, const AParcel& in, ndk::ScopedAParcel* reply,
                           binder_flags_t flags = 0) {
    reply->set(AParcel_create());
    return process_->transact(handle, FIRST_CALL_TRANSACTION, in, reply->get(), flags);
  }
  binder_status_t transactEmpty(uint32_t handle, binder_flags_t flags = 0) {
    ndk::ScopedAParcel request(AParcel_create());
    ndk::ScopedAParcel reply;
    return transact(handle, *request.get(), &reply, flags);
  }
  // Scripts a call that completes and is answered with `reply`.
  void scriptReply(const TransactionData& reply) {
    device_->script(Returns().code(kBrNoop).code(kBrTransactionComplete).bytes());
    device_->script(Returns().code(kBrNoop).transaction(kBrReply, reply).bytes());
  }

  FakeDevice* device_ = nullptr;
  std::unique_ptr<DriverProcess> process_;
};

TEST_F(CommandLoopTest, TwoWayCallSendsItsTransactionAndFreesItsReply) {
  TransactionData reply = device_->place(int32Bytes(7), {});
  scriptReply(reply);
  ndk::ScopedAParcel request(AParcel_create());
  ASSERT_EQ(AParcel_writeInt32(request.get(), 1), STATUS_OK);
  ndk::ScopedAParcel out;
  ASSERT_EQ(transact(5, *request.get(), &out), STATUS_OK);
  int32_t value = 0;
  ASSERT_EQ(AParcel_readInt32(out.get(), &value), STATUS_OK);
  EXPECT_EQ(value, 7);

  EXPECT_EQ(device_->commands(), (std::vector<std::string>{"BC_TRANSACTION", "BC_FREE_BUFFER"}));
  std::vector<FakeDevice::Sent> sent = device_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tr.target, 5u);
  EXPECT_EQ(sent[0].tr.code, static_cast<uint32_t>(FIRST_CALL_TRANSACTION));
  EXPECT_EQ(sent[0].tr.flags, kTfAcceptFds);
  EXPECT_EQ(sent[0].data, int32Bytes(1));
  EXPECT_EQ(freedBuffers(*device_), std::vector<uint64_t>{reply.dataBuffer});
}

TEST_F(CommandLoopTest, OneWayCallEndsWhenTheDriverTookIt) {
  for (uint32_t completion :
       {kBrTransactionComplete, kBrOnewaySpamSuspect, kBrTransactionPendingFrozen}) {
    device_->script(Returns().code(kBrNoop).code(completion).bytes());
    EXPECT_EQ(transactEmpty(3, FLAG_ONEWAY), STATUS_OK) << completion;
  }
  for (const FakeDevice::Sent& sent : device_->sent()) {
    EXPECT_EQ(sent.tr.flags, kTfOneWay | kTfAcceptFds);
  }
}

TEST_F(CommandLoopTest, FailedCallsEndWithTheirStatus) {
  struct Case {
    const char* what;
    std::vector<uint8_t> returns;  // empty: the device has gone
    binder_status_t expected;
  } cases[] = {
      {"dead reply", Returns().code(kBrDeadReply).bytes(), STATUS_DEAD_OBJECT},
      {"failed reply", Returns().code(kBrFailedReply).bytes(), STATUS_FAILED_TRANSACTION},
      {"frozen target", Returns().code(kBrFrozenReply).bytes(), STATUS_FAILED_TRANSACTION},
      {"driver error", Returns().code(kBrError).raw(int32Bytes(-22)).bytes(),
       STATUS_FAILED_TRANSACTION},
      {"device gone", {}, STATUS_FAILED_TRANSACTION},
  };
  for (const Case& c : cases) {
    if (!c.returns.empty()) device_->script(c.returns);
    EXPECT_EQ(transactEmpty(4), c.expected) << c.what;
  }
  // Nothing of a failed call is left over: the next one goes through.
  scriptReply(device_->place({}, {}));
  EXPECT_EQ(transactEmpty(4), STATUS_OK);
}

TEST_F(CommandLoopTest, HostileRepliesFailTheCallAndAreStillFreedAndClosed) {
  // Descriptors closed through the device stay open, so that a second close of one is seen.
  device_->holdClosed(true);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<uint64_t> offsets;
    uint32_t flags;
    bool carriesFd;  // the first object is a descriptor the "driver" installed
    binder_status_t expected;
  };
  // The descriptor number is filled in per case, just before it is placed.
  const FlatObject fdObject{kTypeFd, 0, 0, 0};
  const FlatObject weakHandle{kTypeWeakHandle, 0, 3, 0};
  const FlatObject unknownNode{kTypeBinder, kLocalNodeFlags, 0xdead0, 0xbeef0};
  Case cases[] = {
      {"unaligned object", std::vector<uint8_t>(32), {2}, 0, false, STATUS_FAILED_TRANSACTION},
      {"object past the end", std::vector<uint8_t>(32), {16}, 0, false, STATUS_FAILED_TRANSACTION},
      {"weak handle", flatBytes(weakHandle), {0}, 0, false, STATUS_FAILED_TRANSACTION},
      {"descriptor, then a weak handle",
       concat({flatBytes(fdObject), flatBytes(weakHandle)}),
       {0, 24},
       0,
       true,
       STATUS_FAILED_TRANSACTION},
      {"descriptor, then a node of nobody",
       concat({flatBytes(fdObject), flatBytes(unknownNode)}),
       {0, 24},
       0,
       true,
       STATUS_FAILED_TRANSACTION},
      {"descriptor, then overlapping",
       concat({flatBytes(fdObject), flatBytes(weakHandle)}),
       {0, 8},
       0,
       true,
       STATUS_FAILED_TRANSACTION},
      {"status word of 8 bytes",
       std::vector<uint8_t>(8),
       {},
       kTfStatusCode,
       false,
       STATUS_FAILED_TRANSACTION},
      {"positive status", int32Bytes(5), {}, kTfStatusCode, false, STATUS_FAILED_TRANSACTION},
      {"error status",
       int32Bytes(STATUS_PERMISSION_DENIED),
       {},
       kTfStatusCode,
       false,
       STATUS_PERMISSION_DENIED},
      {"status word carrying a descriptor",
       flatBytes(fdObject),
       {0},
       kTfStatusCode,
       true,
       STATUS_FAILED_TRANSACTION},
      {"descriptor the reply takes", flatBytes(fdObject), {0}, 0, true, STATUS_OK},
  };
  for (Case& c : cases) {
    int fd = -1;
    if (c.carriesFd) {
      fd = dup(pipeFds[0]);
      ASSERT_GE(fd, 0);
      FlatObject flat = fdObject;
      flat.value = static_cast<uint32_t>(fd);
      std::memcpy(c.data.data(), &flat, sizeof(flat));
    }
    TransactionData reply = device_->place(c.data, c.offsets);
    reply.flags = c.flags;
    scriptReply(reply);
    size_t closedBefore = device_->closed().size();
    EXPECT_EQ(transactEmpty(6), c.expected) << c.what;
    EXPECT_EQ(freedBuffers(*device_).back(), reply.dataBuffer) << c.what;
    // Closed once: through the device when refused, by the reply parcel when it took it.
    if (fd >= 0) {
      EXPECT_EQ(timesClosed(*device_, closedBefore, fd), 1u) << c.what;
    }
  }
  // A buffer outside the receive mapping cannot be read, but is given back all the same.
  TransactionData outside{};
  outside.dataBuffer = 0x1000;
  outside.dataSize = 16;
  scriptReply(outside);
  EXPECT_EQ(transactEmpty(6), STATUS_FAILED_TRANSACTION);
  EXPECT_EQ(freedBuffers(*device_).back(), 0x1000u);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(CommandLoopTest, ReturnsMetWhileWaitingAreAnsweredOrSteppedOver) {
  std::vector<uint8_t> newerReturn(20, 0);
  uint32_t code = 0x80107215;  // a 16-byte return of a newer driver
  std::memcpy(newerReturn.data(), &code, 4);
  device_->script(Returns()
                      .code(kBrNoop)
                      .ptrCookie(kBrIncRefs, 0x10, 0x20)
                      .ptrCookie(kBrAcquire, 0x10, 0x20)
                      .raw(newerReturn)
                      .code(kBrTransactionComplete)
                      .raw({0x01, 0x02})  // a torn tail is dropped
                      .bytes());
  device_->script(Returns().transaction(kBrReply, device_->place({}, {})).bytes());
  EXPECT_EQ(transactEmpty(2), STATUS_OK);
  // Even references to a node it does not know are acknowledged: the driver waits for that.
  EXPECT_EQ(device_->commands(), (std::vector<std::string>{"BC_TRANSACTION", "BC_INCREFS_DONE",
                                                           "BC_ACQUIRE_DONE", "BC_FREE_BUFFER"}));
}

TEST_F(CommandLoopTest, AnIncomingCallForNoNodeIsAnsweredAndFreed) {
  TransactionData incoming = device_->place(int32Bytes(1), {});
  incoming.target = 0x1234;
  incoming.cookie = 0x5678;
  incoming.code = FIRST_CALL_TRANSACTION;
  TransactionData oneway = device_->place(int32Bytes(2), {});
  oneway.target = 0x1234;
  oneway.cookie = 0x5678;
  oneway.flags = kTfOneWay;
  TransactionData reply = device_->place({}, {});
  device_->script(
      Returns().code(kBrTransactionComplete).transaction(kBrTransaction, oneway).bytes());
  device_->script(Returns().transaction(kBrTransaction, incoming).bytes());
  device_->script(Returns().code(kBrTransactionComplete).bytes());  // of the answer
  device_->script(Returns().transaction(kBrReply, reply).bytes());
  EXPECT_EQ(transactEmpty(2), STATUS_OK);
  EXPECT_EQ(device_->commands(),
            (std::vector<std::string>{"BC_TRANSACTION", "BC_FREE_BUFFER", "BC_FREE_BUFFER",
                                      "BC_REPLY", "BC_FREE_BUFFER"}));
  EXPECT_EQ(freedBuffers(*device_),
            (std::vector<uint64_t>{oneway.dataBuffer, incoming.dataBuffer, reply.dataBuffer}));
  std::vector<FakeDevice::Sent> sent = device_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].tr.flags, kTfStatusCode);
  EXPECT_EQ(sent[1].data, int32Bytes(STATUS_DEAD_OBJECT));
}

TEST_F(CommandLoopTest, DescriptorsOfBuffersNobodyWantedAreClosedOnce) {
  device_->holdClosed(true);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const FlatObject weakHandle{kTypeWeakHandle, 0, 3, 0};
  struct Case {
    const char* what;
    bool incoming;       // an incoming call for a node of nobody, else a reply a one-way call meets
    bool refusedObject;  // a weak handle follows the descriptor
  } cases[] = {
      {"a reply met by a one-way call", false, false},
      {"an incoming call for a node of nobody", true, false},
      {"an incoming call with a refused object", true, true},
  };
  for (const Case& c : cases) {
    int fd = dup(pipeFds[0]);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> data = flatBytes({kTypeFd, 0, static_cast<uint32_t>(fd), 0});
    std::vector<uint64_t> offsets = {0};
    if (c.refusedObject) {
      data = concat({data, flatBytes(weakHandle)});
      offsets.push_back(24);
    }
    TransactionData buffer = device_->place(data, offsets);
    size_t closedBefore = device_->closed().size();
    if (c.incoming) {
      buffer.target = 0x1234;
      buffer.cookie = 0x5678;
      buffer.code = FIRST_CALL_TRANSACTION;
      device_->script(
          Returns().code(kBrTransactionComplete).transaction(kBrTransaction, buffer).bytes());
      device_->script(Returns().code(kBrTransactionComplete).bytes());  // of the answer
      device_->script(Returns().transaction(kBrReply, device_->place({}, {})).bytes());
      EXPECT_EQ(transactEmpty(2), STATUS_OK) << c.what;
    } else {
      device_->script(Returns().transaction(kBrReply, buffer).code(kBrTransactionComplete).bytes());
      EXPECT_EQ(transactEmpty(2, FLAG_ONEWAY), STATUS_OK) << c.what;
    }
    EXPECT_EQ(timesClosed(*device_, closedBefore, fd), 1u) << c.what;
    // The next call writes what this one left to say: the buffer was given back.
    scriptReply(device_->place({}, {}));
    EXPECT_EQ(transactEmpty(2), STATUS_OK) << c.what;
    std::vector<uint64_t> freed = freedBuffers(*device_);
    EXPECT_NE(std::find(freed.begin(), freed.end(), buffer.dataBuffer), freed.end()) << c.what;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The reply to an incoming call is written before sendReply's buffers go, even when returns
// read with the call are still waiting to be handled (here a completion that is not the reply's).
TEST_F(CommandLoopTest, AReplyIsWrittenWhileItsBuffersLiveWhateverWasReadWithTheCall) {
  TransactionData incoming = device_->place(int32Bytes(1), {});
  incoming.target = 0x1234;  // a node of nobody: the answer is a status word
  incoming.cookie = 0x5678;
  incoming.code = FIRST_CALL_TRANSACTION;
  device_->script(Returns()
                      .code(kBrTransactionComplete)
                      .transaction(kBrTransaction, incoming)
                      .code(kBrTransactionComplete)
                      .bytes());
  device_->script(Returns().code(kBrTransactionComplete).bytes());  // of the answer
  device_->script(Returns().transaction(kBrReply, device_->place({}, {})).bytes());
  EXPECT_EQ(transactEmpty(2), STATUS_OK);
  std::vector<FakeDevice::Sent> sent = device_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].tr.flags, kTfStatusCode);
  EXPECT_EQ(sent[1].data, int32Bytes(STATUS_DEAD_OBJECT));
}

TEST_F(CommandLoopTest, AReceivedHandleIsAcquiredBeforeItsBufferIsFreed) {
  std::vector<uint8_t> data = concat({flatBytes({kTypeHandle, 0, 9, 0}), int32Bytes(0x0c)});
  scriptReply(device_->place(data, {0}));
  ndk::ScopedAParcel request(AParcel_create());
  ndk::ScopedAParcel reply;
  ASSERT_EQ(transact(2, *request.get(), &reply), STATUS_OK);
  AIBinder* proxy = nullptr;
  ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &proxy), STATUS_OK);
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(AIBinder_isRemote(proxy));
  reply.set(nullptr);
  EXPECT_EQ(device_->commands(),
            (std::vector<std::string>{"BC_TRANSACTION", "BC_ACQUIRE",
                                      "BC_REQUEST_DEATH_NOTIFICATION", "BC_FREE_BUFFER"}));

  // A dead reply from the handle marks its proxy dead (on a thread of its own, away from the
  // caller's locks); its last reference gives the handle back. The waits are bounds only.
  device_->script(Returns().code(kBrDeadReply).bytes());
  EXPECT_EQ(transactEmpty(9), STATUS_DEAD_OBJECT);
  for (int i = 0; i < 5000 && AIBinder_isAlive(proxy); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(AIBinder_isAlive(proxy));
  AIBinder_decStrong(proxy);
  for (int i = 0; i < 5000 && device_->commands().back() != "BC_RELEASE"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(device_->commands().back(), "BC_RELEASE");
}

TEST_F(CommandLoopTest, ALocalBinderIsServedAndHeldWhileTheDriverHoldsIt) {
  gDestroyed = 0;
  AIBinder* local = AIBinder_new(localClass(), nullptr);
  ndk::ScopedAParcel request(AParcel_create());
  ASSERT_EQ(AParcel_writeStrongBinder(request.get(), local), STATUS_OK);
  FlatObject node{};
  ndk::ScopedAParcel call(AParcel_create());
  ASSERT_EQ(binder_host::writeInterfaceToken(call.get(), "test.driver.ILoop"), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(call.get(), 41), STATUS_OK);
  TransactionData incoming = device_->place(binder_host::parcelData(call.get()), {});
  device_->script([&] {
    // The driver announces its references on the node this call carries, and calls it.
    FakeDevice::Sent sent = device_->sent().back();
    std::memcpy(&node, sent.data.data() + sent.offsets.at(0), sizeof(node));
    incoming.target = node.value;
    incoming.cookie = node.cookie;
    incoming.code = FIRST_CALL_TRANSACTION;
    return Returns()
        .ptrCookie(kBrIncRefs, node.value, node.cookie)
        .ptrCookie(kBrAcquire, node.value, node.cookie)
        .code(kBrTransactionComplete)
        .transaction(kBrTransaction, incoming)
        .bytes();
  });
  device_->script(Returns().code(kBrTransactionComplete).bytes());  // of the answer
  device_->script(Returns().transaction(kBrReply, device_->place({}, {})).bytes());
  ndk::ScopedAParcel reply;
  ASSERT_EQ(transact(2, *request.get(), &reply), STATUS_OK);
  EXPECT_EQ(node.type, kTypeBinder);
  EXPECT_EQ(node.flags, kLocalNodeFlags);
  EXPECT_EQ(node.cookie, reinterpret_cast<uint64_t>(local));
  std::vector<FakeDevice::Sent> sent = device_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].tr.flags, 0u);  // the node's answer, a plain reply
  EXPECT_EQ(sent[1].data, int32Bytes(42));

  request.set(nullptr);
  AIBinder_decStrong(local);
  EXPECT_EQ(gDestroyed, 0);  // the driver's strong reference keeps it
  device_->script(Returns()
                      .ptrCookie(kBrRelease, node.value, node.cookie)
                      .ptrCookie(kBrDecRefs, node.value, node.cookie)
                      .code(kBrTransactionComplete)
                      .bytes());
  EXPECT_EQ(transactEmpty(2, FLAG_ONEWAY), STATUS_OK);
  EXPECT_EQ(gDestroyed, 1);
}

}  // namespace
}  // namespace driver_test
