// Status headers, the first item of a reply: their bytes, and how a reader takes them apart.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parcel_test_support.h"

namespace {

using parcel_test::Bytes;
using parcel_test::bytesOf;
using parcel_test::concat;
using parcel_test::hex;
using parcel_test::parcelOf;
using parcel_test::words;

// String items as they stand in a parcel.
const Bytes kEmptyString = {0, 0, 0, 0, 0, 0, 0, 0};
// The leading word counts UTF-16 units without the terminator, so 2 for "no". Text (4 bytes) and
// terminator (2 bytes) make 6, and two more zero bytes pad the item to a 4-byte boundary: 12 bytes
// in all.
const Bytes kStringNo = {0x02, 0, 0, 0, 0x6e, 0x00, 0x6f, 0x00, 0, 0, 0, 0};
// Three units take 6 bytes and the terminator 2, so 4 + 8 = 12 bytes already end on a boundary.
// The last two zeros here are the terminator, not padding.
const Bytes kStringMsg = {0x03, 0, 0, 0, 0x6d, 0x00, 0x73, 0x00, 0x67, 0x00, 0x00, 0x00};

// One round trip: the same bytes are the expected output of the writer and the input of the
// reader.
struct HeaderCase {
  const char* name;
  // Each call gives a new status that the caller has to delete; the test hands it to a
  // ScopedAStatus at once.
  std::function<AStatus*()> make;
  Bytes bytes;
};

TEST(StatusHeader, EachKindWritesItsExactBytesAndReadsBack) {
  // After its code an exception carries the message, then a zero word where the size of a remote
  // stack trace would stand. A service-specific error adds its own code after that, hence 0
  // followed by 42. Success is one zero word without a message.
  const std::vector<HeaderCase> cases = {
      {"ok", [] { return AStatus_newOk(); }, words({0})},
      {"exception without a message", [] { return AStatus_fromExceptionCode(EX_SECURITY); },
       concat({words({-1}), kEmptyString, words({0})})},
      {"exception with a message",
       [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "no"); },
       concat({words({-3}), kStringNo, words({0})})},
      {"service-specific", [] { return AStatus_fromServiceSpecificErrorWithMessage(42, "msg"); },
       concat({words({-8}), kStringMsg, words({0, 42})})},
      {"unknown exception code", [] { return AStatus_fromExceptionCodeWithMessage(-77, "no"); },
       concat({words({-77}), kStringNo, words({0})})},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAStatus status(c.make());
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(parcel.get(), status.get()));
    EXPECT_EQ(hex(c.bytes), hex(bytesOf(parcel.get())));

    // The reader gets the literal bytes, not the parcel written above, so a mistake shared by
    // writer and reader cannot cancel itself out.
    ndk::ScopedAParcel in = parcelOf(c.bytes);
    ndk::ScopedAStatus read;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(in.get(), read.getR()));
    // The whole header must be consumed, or the values after it would be read from the wrong
    // place. For the message "no" that is 4 + 12 + 4 = 20 bytes.
    EXPECT_EQ(static_cast<int32_t>(c.bytes.size()), AParcel_getDataPosition(in.get()));
    EXPECT_EQ(status.getExceptionCode(), read.getExceptionCode());
    EXPECT_EQ(status.getServiceSpecificError(), read.getServiceSpecificError());
    EXPECT_STREQ(status.getMessage(), read.getMessage());
  }
}

TEST(StatusHeader, ATransactionErrorWritesNothingAndBecomesTheResult) {
  for (binder_status_t code : {STATUS_DEAD_OBJECT, STATUS_UNKNOWN_TRANSACTION, STATUS_BAD_TYPE}) {
    ndk::ScopedAStatus status = ndk::ScopedAStatus::fromStatus(code);
    ndk::ScopedAParcel parcel(AParcel_create());
    // The writer returns the status's own code, so code that passes this result on reports the
    // transaction error itself, with no header in the parcel.
    EXPECT_EQ(code, AParcel_writeStatusHeader(parcel.get(), status.get()));
    EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
  }
}

TEST(StatusHeader, AnExceptionCodeThatReadsAsAReplyHeaderIsNotWritten) {
  // -128 on the wire announces a reply header: written as an exception it would read as success.
  ndk::ScopedAStatus status = ndk::ScopedAStatus::fromExceptionCodeWithMessage(-128, "x");
  ndk::ScopedAParcel parcel(AParcel_create());
  // The refusal has to come before the first word is written, which the size of 0 below confirms.
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeStatusHeader(parcel.get(), status.get()));
  EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
}

TEST(StatusHeader, AReplyHeaderIsSkippedAndMeansSuccess) {
  // -128, a 12-byte header (counting its size word), then the reply's own data.
  ndk::ScopedAParcel parcel = parcelOf(words({-128, 12, 0x11, 0x22, 77}));
  ndk::ScopedAStatus status;
  ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(parcel.get(), status.getR()));
  EXPECT_TRUE(status.isOk());
  int32_t next = 0;
  ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &next));
  // The size word stands at offset 4 and counts itself, so the data starts at 4 + 12 = 16, where
  // 77 is. Counting the 12 bytes from behind the size word would land at 20, the end of the
  // parcel.
  EXPECT_EQ(77, next);
}

TEST(StatusHeader, ARemoteStackTraceIsSkipped) {
  // Exception, message, a 12-byte trace header (two words after its size), then 7.
  ndk::ScopedAParcel parcel =
      parcelOf(concat({words({-5}), kStringNo, words({12, 0x55, 0x66}), words({7})}));
  ndk::ScopedAStatus status;
  ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(parcel.get(), status.getR()));
  EXPECT_EQ(EX_ILLEGAL_STATE, status.getExceptionCode());
  EXPECT_STREQ("no", status.getMessage());
  int32_t next = 0;
  ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &next));
  // Code and message take 4 + 12 = 16 bytes, so the trace's size word is at 16 and the next value
  // at 16 + 12 = 28.
  EXPECT_EQ(7, next);
}

TEST(StatusHeader, MalformedHeadersFailWithoutAStatusAndWithoutMoving) {
  // The expected errors follow one split: a word that is absent gives STATUS_NOT_ENOUGH_DATA,
  // while a word or text that is present but cannot be right gives STATUS_BAD_VALUE. The bytes 00
  // dc are the single unit 0xdc00, a low surrogate without its partner.
  const std::vector<std::tuple<const char*, Bytes, binder_status_t>> cases = {
      {"reply header larger than the data", words({-128, 100, 0}), STATUS_BAD_VALUE},
      {"reply header smaller than its size word", words({-128, 3}), STATUS_BAD_VALUE},
      {"reply header without a size", words({-128}), STATUS_NOT_ENOUGH_DATA},
      {"exception without a message", words({-3}), STATUS_NOT_ENOUGH_DATA},
      {"message longer than the data", words({-3, 50, 0}), STATUS_BAD_VALUE},
      {"message that is not UTF-16", concat({words({-3, 1}), {0x00, 0xdc, 0, 0}, words({0})}),
       STATUS_BAD_VALUE},
      {"no stack trace header", concat({words({-3}), kStringNo}), STATUS_NOT_ENOUGH_DATA},
      {"negative stack trace header", concat({words({-3}), kStringNo, words({-4})}),
       STATUS_BAD_VALUE},
      {"stack trace larger than the data", concat({words({-3}), kStringNo, words({64})}),
       STATUS_BAD_VALUE},
      {"service-specific without its code", concat({words({-8}), kStringNo, words({0})}),
       STATUS_NOT_ENOUGH_DATA},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    ndk::ScopedAParcel parcel = parcelOf(bytes);
    AStatus* status = nullptr;
    EXPECT_EQ(expected, AParcel_readStatusHeader(parcel.get(), &status));
    // No status is handed out on failure, so the caller has nothing to delete.
    EXPECT_EQ(nullptr, status);
    // The position returns to the start even when the fault comes late, as with the missing
    // service-specific code, where code, message and trace size were readable.
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
  }
}

}  // namespace
