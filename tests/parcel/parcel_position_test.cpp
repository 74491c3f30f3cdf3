// The data position, writes that grow or overwrite the data, reset, and marshalling to bytes.
#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <vector>

#include "parcel_test_support.h"

namespace {

using parcel_test::Bytes;
using parcel_test::bytesOf;
using parcel_test::hex;
using parcel_test::parcelOf;
using parcel_test::words;

// The position is moved to 4 first, so a refused call that reset it to 0 would show as well. The
// values -1 and INT32_MIN cover both ends of the negative range.
TEST(ParcelPosition, NegativePositionsAreRefusedAndLeaveThePosition) {
  ndk::ScopedAParcel parcel = parcelOf(words({1, 2}));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 4));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(parcel.get(), -1));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(parcel.get(), INT32_MIN));
  EXPECT_EQ(4, AParcel_getDataPosition(parcel.get()));
}

TEST(ParcelPosition, APositionPastTheEndFailsReadsAndGrowsTheDataForWrites) {
  ndk::ScopedAParcel parcel = parcelOf(words({7}));
  // Setting a position past the 4 bytes held succeeds and does not grow the data by itself. The
  // size is still 4 after the failed read below.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 12));
  int32_t value = 0;
  EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(parcel.get(), &value));
  EXPECT_EQ(4, AParcel_getDataSize(parcel.get()));

  // The write starts at 12 and takes 4 bytes, so size and position both end at 16. Bytes 4 to 11
  // were never written and must read back as two zero words.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 9));
  EXPECT_EQ(16, AParcel_getDataSize(parcel.get()));
  EXPECT_EQ(16, AParcel_getDataPosition(parcel.get()));
  EXPECT_EQ(hex(words({7, 0, 0, 9})), hex(bytesOf(parcel.get()))) << "the gap is zero-filled";
}

TEST(ParcelPosition, AWriteInsideTheDataOverwritesInPlace) {
  ndk::ScopedAParcel parcel = parcelOf(words({1, 2, 3}));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 4));
  // Only bytes 4 to 7 change. The word after them keeps its 3, so a write in the middle neither
  // cuts off nor shifts what follows.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), -1));
  EXPECT_EQ(8, AParcel_getDataPosition(parcel.get()));
  EXPECT_EQ(hex(words({1, -1, 3})), hex(bytesOf(parcel.get())));
  // A write that runs over the end grows the data only by what it needs.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 8));
  // The eight bytes start at offset 8 of 12. The low word, 4, replaces the 3 and the high word, 5,
  // is appended, which takes the size from 12 to 16.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt64(parcel.get(), 0x0000000500000004));
  EXPECT_EQ(hex(words({1, -1, 4, 5})), hex(bytesOf(parcel.get())));
}

TEST(ParcelPosition, ReadingAfterWritingNeedsTheRewind) {
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 5));
  int32_t value = 0;
  // Reads and writes share one position. After the write it stands at 4, the end of the data, so
  // there is nothing left to read until it is set back to 0.
  EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(parcel.get(), &value));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &value));
  EXPECT_EQ(5, value);
}

TEST(ParcelPosition, ResetEmptiesDataAndPosition) {
  ndk::ScopedAParcel parcel = parcelOf(words({1, 2}));
  // A parcel from parcelOf starts at position 0, so the position is moved to the end to make its
  // return to 0 visible.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 8));
  ASSERT_EQ(STATUS_OK, AParcel_reset(parcel.get()));
  EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
  EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
  // The new word must land at offset 0. Had the position stayed at 8, the bytes would start with
  // two zero words.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 3));
  EXPECT_EQ(hex(words({3})), hex(bytesOf(parcel.get())));
}

TEST(ParcelPosition, DeleteAcceptsNull) {
  // There is no result to compare: the test passes if the call returns.
  AParcel_delete(nullptr);
}

TEST(ParcelMarshal, BytesRoundTripThroughUnmarshal) {
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 42));
  // The length passed in leaves out the terminator, while the length given to the read allocator
  // below includes it.
  ASSERT_EQ(STATUS_OK, AParcel_writeString(parcel.get(), "camera", 6));
  ASSERT_EQ(STATUS_OK, AParcel_writeDouble(parcel.get(), 0.5));
  Bytes bytes = bytesOf(parcel.get());

  ndk::ScopedAParcel copy(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(copy.get(), 99));  // replaced by the unmarshal
  ASSERT_EQ(STATUS_OK, AParcel_unmarshal(copy.get(), bytes.data(), bytes.size()));
  // The write of 99 left the position at 4, so 0 here shows that unmarshalling rewinds as well as
  // replacing the bytes.
  EXPECT_EQ(0, AParcel_getDataPosition(copy.get()));
  EXPECT_EQ(hex(bytes), hex(bytesOf(copy.get())));
  int32_t number = 0;
  std::string text;
  double half = 0;
  ASSERT_EQ(STATUS_OK, AParcel_readInt32(copy.get(), &number));
  ASSERT_EQ(STATUS_OK,
            AParcel_readString(copy.get(), &text, [](void* data, int32_t length, char** buffer) {
              // A null string comes with a negative length and has no buffer to offer, so it is
              // refused.
              if (length < 1) return false;
              auto* out = static_cast<std::string*>(data);
              // For "camera" the length is 7 with the NUL, so the string is sized to 6 and the NUL
              // falls on the string's own terminator.
              out->resize(static_cast<size_t>(length) - 1);
              *buffer = &(*out)[0];
              return true;
            }));
  ASSERT_EQ(STATUS_OK, AParcel_readDouble(copy.get(), &half));
  EXPECT_EQ(42, number);
  EXPECT_EQ("camera", text);
  EXPECT_EQ(0.5, half);
}

TEST(ParcelMarshal, RangesAreBoundsChecked) {
  ndk::ScopedAParcel parcel = parcelOf(words({0x04030201, 0x08070605}));
  // This holds just the widest accepted range, so a range such as 0+9 must be refused before
  // anything is copied.
  uint8_t buffer[8] = {};
  struct Range {
    size_t start;
    size_t len;
    binder_status_t expected;
  };
  // An empty range may start at the end, 8+0, but not past it, 9+0. The SIZE_MAX rows wrap:
  // SIZE_MAX + 2 is 1, so a check that only compared the sum with the size would accept them.
  const Range ranges[] = {
      {0, 8, STATUS_OK},
      {2, 3, STATUS_OK},
      {8, 0, STATUS_OK},
      {0, 9, STATUS_BAD_VALUE},
      {9, 0, STATUS_BAD_VALUE},
      {7, 2, STATUS_BAD_VALUE},
      {SIZE_MAX, 2, STATUS_BAD_VALUE},
      {2, SIZE_MAX, STATUS_BAD_VALUE},
  };
  for (const Range& range : ranges) {
    SCOPED_TRACE(std::to_string(range.start) + "+" + std::to_string(range.len));
    EXPECT_EQ(range.expected, AParcel_marshal(parcel.get(), buffer, range.start, range.len));
  }
  // The words are little-endian, so the data is 01 to 08 in order and three bytes from offset 2
  // are 03 04 05.
  ASSERT_EQ(STATUS_OK, AParcel_marshal(parcel.get(), buffer, 2, 3));
  EXPECT_EQ(hex({3, 4, 5}), hex(Bytes(buffer, buffer + 3)));
}

TEST(ParcelMarshal, UnmarshalOfNothingGivesAnEmptyParcel) {
  ndk::ScopedAParcel parcel = parcelOf(words({1}));
  // A null pointer is accepted with length 0 and still drops the old word. With length 4 there
  // would be nothing to copy from, so it is refused.
  ASSERT_EQ(STATUS_OK, AParcel_unmarshal(parcel.get(), nullptr, 0));
  EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_unmarshal(parcel.get(), nullptr, 4));
}

}  // namespace
