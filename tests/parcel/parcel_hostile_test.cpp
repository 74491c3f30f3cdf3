// Lengths, counts and strings that a peer controls: each is checked against the data before any
// memory is asked for, and malformed text is refused in both directions.
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "parcel_test_support.h"

namespace {

using parcel_test::Bytes;
using parcel_test::concat;
using parcel_test::parcelOf;
using parcel_test::recordingAllocator;
using parcel_test::RecordingArray;
using parcel_test::recordingSizer;
using parcel_test::recordingStringAllocator;
using parcel_test::words;

using ArrayRead = std::function<binder_status_t(const AParcel*, RecordingArray*)>;

// Gives readers with different callback signatures one shape, so that a test can loop over them.
struct ArrayKind {
  const char* name;
  // The RecordingArray is passed through as the opaque array data, which is how the allocator
  // callbacks report their calls back to the test.
  ArrayRead read;
};

// String is listed with the arrays because it too starts with a length and asks an allocator.
// Tests looping over this list must hold for each kind, whatever its element size.
std::vector<ArrayKind> arrayKinds() {
  return {
      {"byte[]",
       [](const AParcel* p, RecordingArray* r) {
         // The template argument must match the element type of the reader, as it decides the
         // pointer type the allocator hands back.
         return AParcel_readByteArray(p, r, recordingAllocator<int8_t>);
       }},
      {"int32[]",
       [](const AParcel* p, RecordingArray* r) {
         return AParcel_readInt32Array(p, r, recordingAllocator<int32_t>);
       }},
      {"int64[]",
       [](const AParcel* p, RecordingArray* r) {
         return AParcel_readInt64Array(p, r, recordingAllocator<int64_t>);
       }},
      {"double[]",
       [](const AParcel* p, RecordingArray* r) {
         return AParcel_readDoubleArray(p, r, recordingAllocator<double>);
       }},
      {"char[]",
       [](const AParcel* p, RecordingArray* r) {
         return AParcel_readCharArray(p, r, recordingAllocator<char16_t>);
       }},
      {"bool[]",
       [](const AParcel* p, RecordingArray* r) {
         // The element setter drops its value, since these tests look only at the status, the
         // allocator calls and the position.
         return AParcel_readBoolArray(p, r, recordingSizer, [](void*, size_t, bool) {});
       }},
      {"String[]",
       [](const AParcel* p, RecordingArray* r) {
         // Refuses any element. The loops over this list end at the length or at the array
         // allocator, so no element should be reached.
         return AParcel_readStringArray(p, r, recordingSizer,
                                        [](void*, size_t, int32_t, char**) { return false; });
       }},
      {"parcelable[]",
       [](const AParcel* p, RecordingArray* r) {
         return AParcel_readParcelableArray(
             p, r, recordingSizer,
             [](const AParcel*, void*, size_t) -> binder_status_t { return STATUS_OK; });
       }},
      {"String",
       [](const AParcel* p, RecordingArray* r) {
         return AParcel_readString(p, r, recordingStringAllocator);
       }},
  };
}

TEST(ParcelHostile, ALengthBeyondTheDataFailsBeforeTheAllocatorIsAsked) {
  // Each count announces more than the 8 bytes that follow it could hold, for every element size.
  const std::vector<int32_t> counts = {9, 100, 0x10000, INT32_MAX / 2, INT32_MAX};
  for (const ArrayKind& kind : arrayKinds()) {
    // 9 is one more than the 8 one-byte elements that would fit. The largest two guard the size
    // arithmetic: INT32_MAX * 4 reduced to 32 bits is -4, which would slip under a naive limit, so
    // the size has to be computed in a wider type or by division.
    for (int32_t count : counts) {
      SCOPED_TRACE(std::string(kind.name) + " count " + std::to_string(count));
      ndk::ScopedAParcel parcel = parcelOf(concat({words({count}), words({0, 0})}));
      // A new record for each read, so the call count belongs to this count alone.
      RecordingArray record;
      EXPECT_EQ(STATUS_BAD_VALUE, kind.read(parcel.get(), &record));
      // The status alone would not prove the order: a reader that allocated first and failed
      // afterwards could return the same value.
      EXPECT_EQ(0, record.calls);
      EXPECT_EQ(0, AParcel_getDataPosition(parcel.get())) << "a failed read does not move";
    }
  }
}

// -1 is the only negative length with a meaning, null. Anything lower is rejected without
// consulting the allocator.
TEST(ParcelHostile, NegativeLengthsBelowNullAreBadValues) {
  for (const ArrayKind& kind : arrayKinds()) {
    // -2 sits right below null, and INT32_MIN is the value whose negation does not fit an int32.
    for (int32_t count : {-2, -100, INT32_MIN}) {
      SCOPED_TRACE(std::string(kind.name) + " count " + std::to_string(count));
      ndk::ScopedAParcel parcel = parcelOf(words({count, 0, 0}));
      RecordingArray record;
      EXPECT_EQ(STATUS_BAD_VALUE, kind.read(parcel.get(), &record));
      EXPECT_EQ(0, record.calls);
    }
  }
}

// Whether null is acceptable is the caller's choice, made by the allocator. It is called with -1
// and its answer decides between STATUS_OK and STATUS_UNEXPECTED_NULL.
TEST(ParcelHostile, NullIsOfferedToTheAllocatorAndARefusalIsUnexpectedNull) {
  for (const ArrayKind& kind : arrayKinds()) {
    SCOPED_TRACE(kind.name);
    ndk::ScopedAParcel parcel = parcelOf(words({-1}));
    RecordingArray refusing;
    refusing.grant = false;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, kind.read(parcel.get(), &refusing));
    EXPECT_EQ(1, refusing.calls);
    EXPECT_EQ(-1, refusing.lastLength);

    // Rewinds so that the second read meets the same length word, wherever the refused read left
    // the position.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    RecordingArray accepting;
    EXPECT_EQ(STATUS_OK, kind.read(parcel.get(), &accepting));
    EXPECT_EQ(-1, accepting.lastLength);
    // Null is the length word alone, with no elements or terminator behind it.
    EXPECT_EQ(4, AParcel_getDataPosition(parcel.get()));
  }
}

TEST(ParcelHostile, AnAllocatorThatRefusesAPresentArrayIsNoMemory) {
  // One element of every kind fits in the 8 bytes after the count (a String needs 4: "a" + NUL).
  for (const ArrayKind& kind : arrayKinds()) {
    SCOPED_TRACE(kind.name);
    // The words serve as one element of any kind: 0x61 and 0 are a full int64 or double, and the
    // first of them alone is the UTF-16 unit 'a' with its NUL.
    ndk::ScopedAParcel parcel = parcelOf(concat({words({1}), words({0x61, 0})}));
    RecordingArray refusing;
    refusing.grant = false;
    // The same refusal means something else here: with a length of -1 it is an unexpected null,
    // with a real length it is a failed allocation.
    EXPECT_EQ(STATUS_NO_MEMORY, kind.read(parcel.get(), &refusing));
    EXPECT_EQ(1, refusing.calls);
  }
}

TEST(ParcelHostile, ReadsPastTheEndAreNotEnoughData) {
  // Three bytes: not a whole word of anything.
  ndk::ScopedAParcel parcel = parcelOf({1, 2, 3});
  // The outputs are left uninitialized because the reads must fail and only their status is
  // checked.
  const std::vector<std::pair<const char*, std::function<binder_status_t(const AParcel*)>>> reads =
      {
          {"int32",
           [](const AParcel* p) {
             int32_t v;
             return AParcel_readInt32(p, &v);
           }},
          {"uint32",
           [](const AParcel* p) {
             uint32_t v;
             return AParcel_readUint32(p, &v);
           }},
          {"int64",
           [](const AParcel* p) {
             int64_t v;
             return AParcel_readInt64(p, &v);
           }},
          {"uint64",
           [](const AParcel* p) {
             uint64_t v;
             return AParcel_readUint64(p, &v);
           }},
          {"float",
           [](const AParcel* p) {
             float v;
             return AParcel_readFloat(p, &v);
           }},
          {"double",
           [](const AParcel* p) {
             double v;
             return AParcel_readDouble(p, &v);
           }},
          {"bool",
           [](const AParcel* p) {
             bool v;
             return AParcel_readBool(p, &v);
           }},
          {"char",
           [](const AParcel* p) {
             char16_t v;
             return AParcel_readChar(p, &v);
           }},
          {"byte",
           [](const AParcel* p) {
             int8_t v;
             return AParcel_readByte(p, &v);
           }},
          {"byte[] length",
           [](const AParcel* p) {
             // A length that is itself cut off is missing data, unlike a complete length that is
             // too large, which is STATUS_BAD_VALUE.
             RecordingArray r;
             return AParcel_readByteArray(p, &r, recordingAllocator<int8_t>);
           }},
          {"String length",
           [](const AParcel* p) {
             RecordingArray r;
             return AParcel_readString(p, &r, recordingStringAllocator);
           }},
          {"descriptor",
           [](const AParcel* p) {
             int fd;
             return AParcel_readParcelFileDescriptor(p, &fd);
           }},
          {"binder",
           [](const AParcel* p) {
             // A successful read would hand over a reference to release. This one must fail, so
             // there is nothing to give back.
             AIBinder* b;
             return AParcel_readStrongBinder(p, &b);
           }},
          {"status header",
           [](const AParcel* p) {
             AStatus* s;
             return AParcel_readStatusHeader(p, &s);
           }},
      };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    // One parcel serves all the readers, so each has to start from 0 no matter what the one before
    // did.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, read(parcel.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
  }
  // An int64 with only one of its two words left.
  ndk::ScopedAParcel half = parcelOf(words({1}));
  // Four bytes are enough for a word but not for this type, so the check must cover the full 8
  // bytes before anything is consumed.
  int64_t wide = 0;
  EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt64(half.get(), &wide));
}

// The parcel stores a count of UTF-16 units, but the caller's buffer holds UTF-8, so the size has
// to be worked out from the text. The four-byte character is 2 units in the parcel and asks for 4
// + 1 = 5 bytes.
TEST(ParcelHostile, TheStringAllocatorIsAskedForTheUtf8LengthPlusOne) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"", 1}, {"hi", 3}, {"\xc3\xa9", 3}, {"\xe2\x82\xac", 4}, {"\xf0\x9f\x98\x80", 5}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(parcel_test::hex(Bytes(text.begin(), text.end())));
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK,
              AParcel_writeString(parcel.get(), text.data(), static_cast<int32_t>(text.size())));
    // The write left the position at the end of the string.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    RecordingArray record;
    ASSERT_EQ(STATUS_OK, AParcel_readString(parcel.get(), &record, recordingStringAllocator));
    EXPECT_EQ(expected, record.lastLength);
    const char* written = reinterpret_cast<const char*>(record.storage.data());
    // Building the string from a bare pointer stops at the first NUL, so this relies on the
    // terminator having been copied.
    EXPECT_EQ(text, std::string(written)) << "the bytes and their NUL are copied";
  }
}

TEST(ParcelHostile, InvalidUtf8IsRefusedOnWriteAndWritesNothing) {
  // The overlong forms decode to values that have a shorter encoding: c0 80 gives 0 and e0 80 af
  // gives 0x2f. f4 90 80 80 gives 0x110000, one past the last code point. The truncated row begins
  // with valid letters, so a writer that emitted text before checking all of it would be caught.
  const std::vector<std::pair<const char*, std::string>> invalid = {
      {"lone continuation byte", "\x80"},
      {"invalid lead byte", "\xff"},
      {"overlong NUL", "\xc0\x80"},
      {"overlong three-byte form", "\xe0\x80\xaf"},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf"},
      {"encoded high surrogate", "\xed\xa0\x80"},
      {"encoded low surrogate", "\xed\xbf\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"truncated sequence", "ab\xe2\x82"},
      {"continuation missing inside", "\xe2\x41\x82"},
  };
  for (const auto& [name, text] : invalid) {
    SCOPED_TRACE(name);
    ndk::ScopedAParcel parcel(AParcel_create());
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_writeString(parcel.get(), text.data(), static_cast<int32_t>(text.size())));
    // The length word comes first in the layout, so an empty parcel shows that validation finished
    // before anything was written.
    EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
  }
}

// Null goes only with -1 and a real pointer only with a length of 0 or more. Null with 0 is
// refused here, although the array writers accept it as an empty array.
TEST(ParcelHostile, StringWriteArgumentsOutsideTheContractAreBadValues) {
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(parcel.get(), nullptr, 0));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(parcel.get(), nullptr, 3));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(parcel.get(), "x", -1));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(parcel.get(), "x", -5));
  // The calls share one parcel, so a single stray write by any of them would show here.
  EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
}

TEST(ParcelHostile, InvalidUtf16IsRefusedOnReadWithoutAskingTheAllocator) {
  // Units are stored low byte first, so 0x00, 0xd8 is 0xd800. In the last row the length says 2
  // but the third unit is 'j' where the NUL belongs.
  const std::vector<std::pair<const char*, Bytes>> invalid = {
      {"unpaired high surrogate", concat({words({1}), {0x00, 0xd8, 0x00, 0x00}})},
      {"unpaired low surrogate", concat({words({1}), {0x00, 0xdc, 0x00, 0x00}})},
      {"high surrogate followed by a letter",
       concat({words({2}), {0x00, 0xd8, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00}})},
      {"surrogates in the wrong order",
       concat({words({2}), {0x00, 0xde, 0x3d, 0xd8, 0x00, 0x00, 0x00, 0x00}})},
      {"high surrogate cut by the terminator", concat({words({1}), {0x3d, 0xd8, 0x00, 0x00}})},
      {"missing terminator",
       concat({words({2}), {0x68, 0x00, 0x69, 0x00, 0x6a, 0x00, 0x00, 0x00}})},
  };
  for (const auto& [name, bytes] : invalid) {
    SCOPED_TRACE(name);
    ndk::ScopedAParcel parcel = parcelOf(bytes);
    RecordingArray record;
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_readString(parcel.get(), &record, recordingStringAllocator));
    // The allocator needs the exact UTF-8 length, so the whole text is examined first and
    // malformed text is found before the call.
    EXPECT_EQ(0, record.calls);
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
  }
}

TEST(ParcelHostile, ArrayWriteArgumentsOutsideTheContractAreBadValues) {
  const int8_t bytes[] = {1};
  const int32_t ints[] = {1};
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeByteArray(parcel.get(), nullptr, 1));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeByteArray(parcel.get(), bytes, -2));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeInt32Array(parcel.get(), nullptr, 4));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeInt32Array(parcel.get(), ints, INT32_MIN));
  // A valid pointer and length are not enough for these two kinds: without an element writer the
  // call is refused before the count is written.
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeParcelableArray(parcel.get(), ints, 1, nullptr));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeStringArray(parcel.get(), ints, 1, nullptr));
  EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
  // Length 0 writes an empty array whatever the pointer.
  EXPECT_EQ(STATUS_OK, AParcel_writeByteArray(parcel.get(), bytes, 0));
  EXPECT_EQ(STATUS_OK, AParcel_writeByteArray(parcel.get(), nullptr, 0));
  // Two empty arrays of one zero word each. Nothing from the refused calls precedes them.
  EXPECT_EQ(parcel_test::hex(words({0, 0})), parcel_test::hex(parcel_test::bytesOf(parcel.get())));
}

TEST(ParcelHostile, AFailingElementReaderStopsTheArrayAndReportsItsStatus) {
  // Count 3, then the elements 1, 2 and 3 with no presence word between them: the raw reader calls
  // the callback straight away, and the word 1 before elements in the vector format belongs to the
  // ndk helper.
  ndk::ScopedAParcel parcel = parcelOf(words({3, 1, 2, 3}));
  struct Seen {
    std::vector<size_t> indices;
  } seen;
  // The callbacks are plain function pointers and cannot capture, so their state travels through
  // the opaque data pointer.
  binder_status_t status = AParcel_readParcelableArray(
      parcel.get(), &seen, [](void*, int32_t) { return true; },
      [](const AParcel* p, void* data, size_t index) -> binder_status_t {
        // Recorded before the read, so the failing element is counted as visited too.
        static_cast<Seen*>(data)->indices.push_back(index);
        int32_t value = 0;
        binder_status_t s = AParcel_readInt32(p, &value);
        // Fails on the second element with a status the array reader would not produce for this
        // data itself, so seeing it at the end shows that it was passed on.
        return s != STATUS_OK ? s : (value == 2 ? STATUS_BAD_TYPE : STATUS_OK);
      });
  EXPECT_EQ(STATUS_BAD_TYPE, status);
  // Index 2 is absent because the loop stopped at the failure. The extra parentheses keep the
  // macro from splitting the braces at their comma.
  EXPECT_EQ((std::vector<size_t>{0, 1}), seen.indices);
}

}  // namespace
