// The bytes of the commands written to the driver and the reading of its returns, against
// golden encodings of the 64-bit protocol.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/command_buffer.h"
#include "driver/driver_protocol.h"
#include "driver/return_reader.h"
#include "seam/interface_token.h"
#include "seam/parcel_internal.h"

namespace binder_host::driver {
namespace {

// Checks both directions of the driver protocol purely in memory, with no driver opened. Commands
// go through CommandBuffer and are compared, by way of this copy of its contents, with literal
// bytes, so a wrong constant in the protocol header fails here. Returns are built by hand with
// putU32 and given to readReturn, which moves a position through the buffer; those cases use the
// header's constants and so test sizes and stepping, not the constants' values. One case checks
// the parcel layer's request to the service manager in the same way.
std::vector<uint8_t> bytesOf(const CommandBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Every expected vector starts with the command word, lowest byte first. It follows the Linux
// ioctl encoding: 0x03, 0x63, 0x08, 0x40 is 0x40086303, which is number 3 of type 0x63 with an
// 8-byte payload, marked as a write. Commands without a payload have zero in the upper two bytes.
TEST(CommandEncodingTest, CommandsHaveTheirGoldenBytes) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; their arguments are
    // written out in each row.
    void (*write)(CommandBuffer*);
    std::vector<uint8_t> expected;
  } cases[] = {
      {"free buffer",
       [](CommandBuffer* b) { b->freeBuffer(0x1122334455667788ull); },
       {0x03, 0x63, 0x08, 0x40, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"acquire",
       [](CommandBuffer* b) { b->handleRef(kBcAcquire, 5); },
       {0x05, 0x63, 0x04, 0x40, 0x05, 0x00, 0x00, 0x00}},
      {"release",
       [](CommandBuffer* b) { b->handleRef(kBcRelease, 0x01020304); },
       {0x06, 0x63, 0x04, 0x40, 0x04, 0x03, 0x02, 0x01}},
      {"increfs done",
       [](CommandBuffer* b) { b->nodeDone(kBcIncRefsDone, 0x10, 0x20); },
       {0x08, 0x63, 0x10, 0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}},
      {"acquire done",
       [](CommandBuffer* b) { b->nodeDone(kBcAcquireDone, 1, 2); },
       {0x09, 0x63, 0x10, 0x40, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
      // binder_handle_cookie is packed: the cookie starts right after the 4-byte handle.
      {"request death",
       [](CommandBuffer* b) { b->deathNotification(kBcRequestDeathNotification, 7, 0xaabb); },
       {0x0e, 0x63, 0x0c, 0x40, 0x07, 0, 0, 0, 0xbb, 0xaa, 0, 0, 0, 0, 0, 0}},
      {"clear death",
       [](CommandBuffer* b) { b->deathNotification(kBcClearDeathNotification, 9, 3); },
       {0x0f, 0x63, 0x0c, 0x40, 0x09, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"dead binder done",
       [](CommandBuffer* b) { b->deadBinderDone(0x42); },
       {0x10, 0x63, 0x08, 0x40, 0x42, 0, 0, 0, 0, 0, 0, 0}},
      {"enter looper", [](CommandBuffer* b) { b->plain(kBcEnterLooper); }, {0x0c, 0x63, 0, 0}},
      {"register looper",
       [](CommandBuffer* b) { b->plain(kBcRegisterLooper); },
       {0x0b, 0x63, 0, 0}},
      {"exit looper", [](CommandBuffer* b) { b->plain(kBcExitLooper); }, {0x0d, 0x63, 0, 0}},
  };
  for (const Case& c : cases) {
    // A new buffer for each case, because commands append and the bytes of earlier cases would
    // stay in front.
    CommandBuffer buffer;
    c.write(&buffer);
    EXPECT_EQ(bytesOf(buffer), c.expected) << c.what;
  }
}

// The 68 bytes are the 4-byte command word and a 64-byte structure: 8 each for target and cookie,
// 4 each for code, flags, pid and euid, then 8 each for the two sizes and the two pointers. The
// size byte 0x40 in the command word is that 64.
TEST(CommandEncodingTest, TransactionEnvelopeIsSixtyEightBytes) {
  // Zero-initialised, so the cookie and the sender fields that are not set below appear as zeros
  // in the expected bytes.
  TransactionData tr{};
  tr.target = 0;  // the context manager
  tr.code = 2;
  tr.flags = kTfAcceptFds;
  tr.dataSize = 0x5c;
  tr.offsetsSize = 8;
  // The addresses are made up and must not be read: the envelope carries only the pointers, never
  // the data they point to.
  tr.dataBuffer = 0x00007f0011223340ull;
  tr.offsetsBuffer = 0x00007f0011223400ull;
  CommandBuffer buffer;
  buffer.transaction(kBcTransaction, tr);
  const std::vector<uint8_t> expected = {
      0x00, 0x63, 0x40, 0x40,                          // BC_TRANSACTION
      0,    0,    0,    0,    0,    0,    0,    0,     // target.handle 0
      0,    0,    0,    0,    0,    0,    0,    0,     // cookie
      0x02, 0,    0,    0,                             // code
      0x10, 0,    0,    0,                             // flags: accept fds
      0,    0,    0,    0,    0,    0,    0,    0,     // sender pid, euid (filled by the driver)
      0x5c, 0,    0,    0,    0,    0,    0,    0,     // data_size
      0x08, 0,    0,    0,    0,    0,    0,    0,     // offsets_size
      0x40, 0x33, 0x22, 0x11, 0x00, 0x7f, 0x00, 0x00,  // data.ptr.buffer
      0x00, 0x34, 0x22, 0x11, 0x00, 0x7f, 0x00, 0x00,  // data.ptr.offsets
  };
  EXPECT_EQ(bytesOf(buffer), expected);
}

TEST(CommandEncodingTest, ConsumeDropsWhatTheDriverTook) {
  CommandBuffer buffer;
  buffer.plain(kBcEnterLooper);
  buffer.handleRef(kBcAcquire, 3);
  // Enter looper is a bare 4-byte command word, so this removes exactly the first command and
  // leaves the 8 bytes of acquire.
  buffer.consume(4);
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{0x05, 0x63, 0x04, 0x40, 3, 0, 0, 0}));
  // Only 8 bytes are left. Consuming more than that must empty the buffer and not wrap its size
  // around.
  buffer.consume(100);
  EXPECT_TRUE(buffer.empty());
}

// A checkService("package") request is byte for byte the one a device sends, apart from the
// strict-mode word, which the service manager does not check.
TEST(CommandEncodingTest, ServiceManagerRequestMatchesTheDeviceLayout) {
  const uint8_t golden[] = {0x00, 0x00, 0x40, 0x00, 0xff, 0xff, 0xff, 0xff, 0x54, 0x53, 0x59, 0x53,
                            0x1a, 0x00, 0x00, 0x00, 0x61, 0x00, 0x6e, 0x00, 0x64, 0x00, 0x72, 0x00,
                            0x6f, 0x00, 0x69, 0x00, 0x64, 0x00, 0x2e, 0x00, 0x6f, 0x00, 0x73, 0x00,
                            0x2e, 0x00, 0x49, 0x00, 0x53, 0x00, 0x65, 0x00, 0x72, 0x00, 0x76, 0x00,
                            0x69, 0x00, 0x63, 0x00, 0x65, 0x00, 0x4d, 0x00, 0x61, 0x00, 0x6e, 0x00,
                            0x61, 0x00, 0x67, 0x00, 0x65, 0x00, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x07, 0x00, 0x00, 0x00, 0x70, 0x00, 0x61, 0x00, 0x63, 0x00, 0x6b, 0x00,
                            0x61, 0x00, 0x67, 0x00, 0x65, 0x00, 0x00, 0x00};
  // Ties the table to its size at compile time, so a byte lost or added while editing it does not
  // build.
  static_assert(sizeof(golden) == 0x5c);
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(writeInterfaceToken(parcel.get(), "android.os.IServiceManager"), STATUS_OK);
  // The length 7 counts the letters of "package" without a final null.
  ASSERT_EQ(AParcel_writeString(parcel.get(), "package", 7), STATUS_OK);
  const std::vector<uint8_t>& data = parcelData(parcel.get());
  // Has to stop the test on a mismatch, since the ranges below assume that at least four bytes are
  // there.
  ASSERT_EQ(data.size(), sizeof(golden));
  // The word in which the request differs from the table is checked by itself; the comparison
  // after it starts at byte 4 on both sides.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80}));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.end()),
            std::vector<uint8_t>(golden + 4, golden + sizeof(golden)));
}

// Appends the lowest byte first, whatever the host's byte order: 0x80107215 becomes 15 72 10 80.
void putU32(std::vector<uint8_t>* buffer, uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

TEST(ReturnReaderTest, ReadsReturnsAndStepsOverUnknownOnes) {
  std::vector<uint8_t> buffer;
  putU32(&buffer, kBrNoop);
  // The code carries its payload size in its upper half, here 0x10 for 16 bytes. That lets the
  // reader step over a return it has no name for and still find the next one.
  putU32(&buffer, 0x80107215);  // a newer 16-byte return this process does not know
  for (int i = 0; i < 16; ++i) buffer.push_back(0xee);
  putU32(&buffer, kBrTransactionComplete);
  putU32(&buffer, kBrDeadBinder);
  // The cookie has 64 bits and is written as two halves, the low one first: 0x44 and then 0 make
  // 0x44.
  putU32(&buffer, 0x44);
  putU32(&buffer, 0);

  size_t pos = 0;
  Return r;
  std::vector<uint32_t> codes;
  // readReturn moves `pos` itself. The checks after the loop use `r`, so the call that finds the
  // end must leave the last return in it.
  while (readReturn(buffer.data(), buffer.size(), &pos, &r) == ReadResult::kReturn) {
    codes.push_back(r.code);
    EXPECT_EQ(r.size, payloadSize(r.code));
  }
  EXPECT_EQ(codes,
            (std::vector<uint32_t>{kBrNoop, 0x80107215, kBrTransactionComplete, kBrDeadBinder}));
  uint64_t cookie = 0;
  EXPECT_TRUE(r.as(&cookie));
  EXPECT_EQ(cookie, 0x44u);
  uint32_t small = 0;
  // The payload has 8 bytes and 4 are asked for, so nothing is taken, not even the lower half.
  EXPECT_FALSE(r.as(&small));  // a payload is taken only at its exact size
}

TEST(ReturnReaderTest, TruncatedReturnsAreDropped) {
  std::vector<uint8_t> whole;
  putU32(&whole, kBrReply);
  whole.resize(whole.size() + sizeof(TransactionData));
  // Cuts of 1 and 3 end inside the code, 4 leaves a code with no payload, 20 leaves 16 payload
  // bytes, and the last one lacks a single byte.
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, size_t{20}, whole.size() - 1}) {
    size_t pos = 0;
    Return r;
    EXPECT_EQ(readReturn(whole.data(), cut, &pos, &r), ReadResult::kTruncated) << cut;
    // The position goes to the end of the buffer, so the next call reports kEnd. If it stayed, a
    // caller that reads until kEnd would meet the same fragment forever.
    EXPECT_EQ(pos, cut);
    EXPECT_EQ(readReturn(whole.data(), cut, &pos, &r), ReadResult::kEnd);
  }
}

}  // namespace
}  // namespace binder_host::driver
