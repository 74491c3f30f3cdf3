// The exact bytes every kind of parcel item is written as, and that the same bytes read back.
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "parcel_test_support.h"

namespace {

using parcel_test::Bytes;
using parcel_test::bytesOf;
using parcel_test::hex;
using parcel_test::parcelOf;

// One row of the golden table. A row stands alone: its write starts on an empty parcel, so the
// expected bytes are the whole content and their count is also the final data position.
struct GoldenCase {
  const char* name;
  std::function<binder_status_t(AParcel*)> write;
  // Bytes in memory order, low byte first, with the length word and zero padding included. They
  // serve both as the result to match and as the input to the read.
  Bytes expected;
  // Reads the item back from `expected` and checks the value; null for write-only cases.
  std::function<void(const AParcel*)> readBack;
};

// T is deduced from the reader and from the value, and both must agree exactly. That is why the
// table spells out types such as int8_t{-1}: a plain -1 is an int and would not compile.
template <typename T>
std::function<void(const AParcel*)> expectRead(binder_status_t (*read)(const AParcel*, T*),
                                               T expected) {
  // Captured by value because the returned function runs long after these parameters are gone.
  return [read, expected](const AParcel* parcel) {
    T value{};
    // A fatal assertion leaves only this lambda, so the calling test still goes on to its position
    // check.
    ASSERT_EQ(STATUS_OK, read(parcel, &value));
    EXPECT_EQ(expected, value);
  };
}

// V is the whole container type, since it picks how the item is read: a plain vector for a present
// array, an optional vector where null is a legal value.
template <typename V>
std::function<void(const AParcel*)> expectVector(V expected) {
  return [expected](const AParcel* parcel) {
    V value{};
    ASSERT_EQ(STATUS_OK, ndk::AParcel_readVector(parcel, &value));
    EXPECT_EQ(expected, value);
  };
}

// The optional lets one helper cover text and null. A bare literal ends at its first NUL, so the
// embedded NUL row passes a std::string built with its length.
std::function<void(const AParcel*)> expectString(std::optional<std::string> expected) {
  return [expected](const AParcel* parcel) {
    // Starts with text no row expects, so a read that succeeds without storing anything fails the
    // comparison even for null and empty strings.
    std::optional<std::string> value = "unset";
    ASSERT_EQ(STATUS_OK, ndk::AParcel_readString(parcel, &value));
    EXPECT_EQ(expected, value);
  };
}

// A parcelable of one int32, for the parcelable array and nullable parcelable kinds.
struct Point {
  int32_t x = 0;
  // Writes the field alone. The word 1 seen before each element in the expected bytes comes from
  // the ndk helpers, not from here.
  binder_status_t writeToParcel(AParcel* parcel) const { return AParcel_writeInt32(parcel, x); }
  binder_status_t readFromParcel(const AParcel* parcel) { return AParcel_readInt32(parcel, &x); }
  // Needed to compare whole vectors of points in expectVector.
  bool operator==(const Point& other) const { return x == other.x; }
};

// The expected bytes are literals rather than computed, so a layout change in the library shows up
// here. Rows share no state and may be reordered or added freely.
std::vector<GoldenCase> goldenCases() {
  return {
      {"int32",
       [](AParcel* p) { return AParcel_writeInt32(p, -2); },
       {0xfe, 0xff, 0xff, 0xff},
       expectRead(AParcel_readInt32, int32_t{-2})},
      {"uint32",
       [](AParcel* p) { return AParcel_writeUint32(p, 0x01020304u); },
       {0x04, 0x03, 0x02, 0x01},
       expectRead(AParcel_readUint32, uint32_t{0x01020304u})},
      {"int64",
       [](AParcel* p) { return AParcel_writeInt64(p, 0x0102030405060708); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       expectRead(AParcel_readInt64, int64_t{0x0102030405060708})},
      {"uint64",
       [](AParcel* p) { return AParcel_writeUint64(p, ~0ull); },
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       expectRead(AParcel_readUint64, uint64_t{~0ull})},
      {"float",
       [](AParcel* p) { return AParcel_writeFloat(p, 1.0f); },
       {0x00, 0x00, 0x80, 0x3f},
       expectRead(AParcel_readFloat, 1.0f)},
      {"double",
       [](AParcel* p) { return AParcel_writeDouble(p, -2.0); },
       {0, 0, 0, 0, 0, 0, 0x00, 0xc0},
       expectRead(AParcel_readDouble, -2.0)},
      {"bool",
       [](AParcel* p) { return AParcel_writeBool(p, true); },
       {0x01, 0, 0, 0},
       expectRead(AParcel_readBool, true)},
      {"char widened",
       [](AParcel* p) { return AParcel_writeChar(p, u'\u20ac'); },
       {0xac, 0x20, 0, 0},
       expectRead(AParcel_readChar, char16_t{u'\u20ac'})},
      {"byte widened with sign",
       [](AParcel* p) { return AParcel_writeByte(p, -1); },
       {0xff, 0xff, 0xff, 0xff},
       expectRead(AParcel_readByte, int8_t{-1})},
      {"byte[] {1,2,3}",
       [](AParcel* p) {
         // Bytes are packed, not widened: 4 for the length, 3 of data and 1 zero to reach a whole
         // word, 8 in total.
         const int8_t data[] = {1, 2, 3};
         return AParcel_writeByteArray(p, data, 3);
       },
       {0x03, 0, 0, 0, 0x01, 0x02, 0x03, 0x00},
       expectVector(std::vector<uint8_t>{1, 2, 3})},
      {"byte[] empty",
       [](AParcel* p) { return AParcel_writeByteArray(p, nullptr, 0); },
       {0, 0, 0, 0},
       expectVector(std::vector<int8_t>{})},
      {"byte[] null",
       [](AParcel* p) { return AParcel_writeByteArray(p, nullptr, -1); },
       {0xff, 0xff, 0xff, 0xff},
       expectVector(std::optional<std::vector<uint8_t>>())},
      {"int32[]",
       [](AParcel* p) {
         const int32_t data[] = {1, -1};
         // The last argument counts elements, not bytes: 2 here gives 4 + 2 * 4 = 12 bytes.
         return AParcel_writeInt32Array(p, data, 2);
       },
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
       expectVector(std::vector<int32_t>{1, -1})},
      {"int32[] null",
       [](AParcel* p) { return AParcel_writeInt32Array(p, nullptr, -1); },
       {0xff, 0xff, 0xff, 0xff},
       expectVector(std::optional<std::vector<int32_t>>())},
      {"int64[]",
       [](AParcel* p) {
         // The element follows the count directly at offset 4. Items are aligned to 4 bytes, so no
         // padding is inserted for the 8-byte type.
         const int64_t data[] = {-2};
         return AParcel_writeInt64Array(p, data, 1);
       },
       {0x01, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       expectVector(std::vector<int64_t>{-2})},
      {"char[] widened",
       [](AParcel* p) {
         // Array elements take a full word each, so 'a' is 61 00 00 00, while a String packs the
         // same unit into two bytes.
         const char16_t data[] = {u'a', u'b'};
         return AParcel_writeCharArray(p, data, 2);
       },
       {0x02, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0, 0, 0},
       expectVector(std::vector<char16_t>{'a', 'b'})},
      {"bool[] widened",
       [](AParcel* p) {
         // std::vector<bool> has no array of bool to point at, so this row goes through the vector
         // helper.
         return ndk::AParcel_writeVector(p, std::vector<bool>{true, false});
       },
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0},
       expectVector(std::vector<bool>{true, false})},
      {"float[]",
       [](AParcel* p) {
         const float data[] = {1.0f};
         return AParcel_writeFloatArray(p, data, 1);
       },
       {0x01, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f},
       expectVector(std::vector<float>{1.0f})},
      {"String \"hi\"",
       [](AParcel* p) { return AParcel_writeString(p, "hi", 2); },
       {0x02, 0, 0, 0, 0x68, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00},
       expectString("hi")},
      {"String empty",
       [](AParcel* p) { return AParcel_writeString(p, "", 0); },
       {0, 0, 0, 0, 0, 0, 0, 0},
       expectString("")},
      {"String null",
       [](AParcel* p) { return AParcel_writeString(p, nullptr, -1); },
       {0xff, 0xff, 0xff, 0xff},
       expectString(std::nullopt)},
      {"String three-byte UTF-8",
       [](AParcel* p) { return AParcel_writeString(p, "\xe2\x82\xac", 3); },
       {0x01, 0, 0, 0, 0xac, 0x20, 0x00, 0x00},
       expectString("\xe2\x82\xac")},
      {"String non-BMP as a surrogate pair",
       [](AParcel* p) { return AParcel_writeString(p, "\xf0\x9f\x98\x80", 4); },
       {0x02, 0, 0, 0, 0x3d, 0xd8, 0x00, 0xde, 0x00, 0x00, 0x00, 0x00},
       expectString("\xf0\x9f\x98\x80")},
      {"String with an embedded NUL",
       [](AParcel* p) { return AParcel_writeString(p, "a\0b", 3); },
       {0x03, 0, 0, 0, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00},
       expectString(std::string("a\0b", 3))},
      {"String[]",
       [](AParcel* p) {
         // After the count, "a" takes 8 bytes, and so does "": a zero length, then a NUL padded to
         // a word. That makes 4 + 8 + 8 = 20.
         return ndk::AParcel_writeVector(p, std::vector<std::string>{"a", ""});
       },
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       expectVector(std::vector<std::string>{"a", ""})},
      {"String[] null",
       [](AParcel* p) {
         // An empty optional is written as -1. An empty vector would be written as count 0
         // instead.
         return ndk::AParcel_writeVector(p, std::optional<std::vector<std::string>>());
       },
       {0xff, 0xff, 0xff, 0xff},
       expectVector(std::optional<std::vector<std::string>>())},
      {"parcelable[]",
       [](AParcel* p) {
         return ndk::AParcel_writeVector(p, std::vector<Point>{{7}, {-1}});
       },
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
       expectVector(std::vector<Point>{{7}, {-1}})},
      {"nullable parcelable present",
       [](AParcel* p) {
         return ndk::AParcel_writeNullableParcelable(p, std::optional<Point>(Point{5}));
       },
       {0x01, 0, 0, 0, 0x05, 0, 0, 0},
       [](const AParcel* p) {
         std::optional<Point> value;
         ASSERT_EQ(STATUS_OK, ndk::AParcel_readNullableParcelable(p, &value));
         // Fatal, because the next line dereferences the optional.
         ASSERT_TRUE(value.has_value());
         EXPECT_EQ(5, value->x);
       }},
      {"nullable parcelable absent",
       [](AParcel* p) { return ndk::AParcel_writeNullableParcelable(p, std::optional<Point>()); },
       {0, 0, 0, 0},
       [](const AParcel* p) {
         // Starts present, so the read has to clear it.
         std::optional<Point> value = Point{9};
         ASSERT_EQ(STATUS_OK, ndk::AParcel_readNullableParcelable(p, &value));
         EXPECT_FALSE(value.has_value());
       }},
      {"null descriptor",
       [](AParcel* p) { return AParcel_writeParcelFileDescriptor(p, -1); },
       {0, 0, 0, 0},
       [](const AParcel* p) {
         int fd = 5;
         ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(p, &fd));
         EXPECT_EQ(-1, fd);
       }},
  };
}

TEST(ParcelGolden, EveryKindWritesItsExactBytesAndReadsThemBack) {
  for (const GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel(AParcel_create());
    // Fatal: after a failed write there are no bytes worth comparing, and the remaining rows do
    // not run.
    ASSERT_EQ(STATUS_OK, c.write(parcel.get()));
    EXPECT_EQ(hex(c.expected), hex(bytesOf(parcel.get())));
    // The position includes padding: byte[] {1,2,3} ends at 8, not 7.
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), AParcel_getDataPosition(parcel.get()));
    if (!c.readBack) continue;
    // Reads from the expected bytes rather than from the parcel just written, so a writer and
    // reader that share the same mistake cannot hide it from each other.
    ndk::ScopedAParcel in = parcelOf(c.expected);
    c.readBack(in.get());
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), AParcel_getDataPosition(in.get()))
        << "a read consumes exactly its item";
  }
}

TEST(ParcelGolden, ItemsFollowEachOtherWordAligned) {
  ndk::ScopedAParcel parcel(AParcel_create());
  // A single byte gives 5 bytes of content, so without padding the string after it would start at
  // 5 instead of 8.
  const int8_t one[] = {9};
  ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(parcel.get(), one, 1));
  ASSERT_EQ(STATUS_OK, AParcel_writeString(parcel.get(), "a", 1));
  // Starts at 16: the string before it takes 4 bytes of length, 2 for 'a' and 2 for the NUL, which
  // needs no padding.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt64(parcel.get(), 1));
  EXPECT_EQ(hex({0x01, 0, 0, 0, 0x09, 0, 0, 0,    // byte[] {9} and its padding
                 0x01, 0, 0, 0, 0x61, 0, 0, 0,    // "a", NUL
                 0x01, 0, 0, 0, 0,    0, 0, 0}),  // int64 1
            hex(bytesOf(parcel.get())));
}

}  // namespace
