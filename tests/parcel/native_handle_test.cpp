// NativeHandle: its structured-parcelable layout, descriptor ownership, and hostile input.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "parcel_test_support.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using parcel_test::Bytes;
using parcel_test::bytesOf;
using parcel_test::concat;
using parcel_test::hex;
using parcel_test::openFdCount;
using parcel_test::parcelOf;
using parcel_test::words;

// With copying ruled out, exactly one handle closes each descriptor. The open-descriptor counts in
// the tests below rest on this.
static_assert(!std::is_copy_constructible_v<NativeHandle>, "a handle owns its descriptors");
static_assert(std::is_nothrow_move_constructible_v<NativeHandle>);

// A handle with `count` open descriptors (ends of pipes) and the given ints.
NativeHandle handleWith(int count, std::vector<int32_t> ints) {
  NativeHandle handle;
  // Each turn makes one pipe and covers two descriptors: even indexes hold read ends, odd ones
  // write ends. A count of 3 gives two pipes, the second contributing its read end only. The
  // round-trip test relies on this order when it writes to index 1 and reads from index 0.
  for (int i = 0; i < count; i += 2) {
    int fds[2];
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so needs a
    // void function.
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
    handle.fds.emplace_back(fds[0]);
    if (i + 1 < count) {
      handle.fds.emplace_back(fds[1]);
    } else {
      // An odd count leaves one write end over. Closing it keeps the rise in open descriptors
      // equal to the count asked for.
      close(fds[1]);
    }
  }
  handle.ints = std::move(ints);
  return handle;
}

TEST(NativeHandle, WithoutDescriptorsItHasItsExactBytes) {
  NativeHandle handle;
  handle.ints = std::vector<int32_t>{5, -6};
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, handle.writeToParcel(parcel.get()));
  // size 20 (counting itself), no descriptors, two ints.
  EXPECT_EQ(hex(words({20, 0, 2, 5, -6})), hex(bytesOf(parcel.get())));
}

TEST(NativeHandle, RoundTripGivesNewDescriptorsToTheSameFiles) {
  // Counted before the inner scope opens, so the check after that scope covers both handles and
  // the parcel.
  int baseline = openFdCount();
  {
    NativeHandle handle = handleWith(2, {1, 2, 3});
    ndk::ScopedAParcel parcel(AParcel_create());
    // This puts the handle at offset 4, so a size or end position wrongly measured from the start
    // of the parcel would show.
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 11));  // something before it
    ASSERT_EQ(STATUS_OK, handle.writeToParcel(parcel.get()));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 99));  // something after it

    // size, count 2, two descriptors of 8 + 24 bytes each, then the int array of 16 bytes.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 4));
    int32_t size = 0;
    int32_t count = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &size));
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &count));
    // The sum is 88: size word 4, count word 4, two descriptors 64, and 16 for the ints (a count
    // word and three values).
    EXPECT_EQ(4 + 4 + 2 * 32 + 16, size);
    EXPECT_EQ(2, count);

    // The two raw reads moved the position to 12, and the handle must be read from its size word
    // again.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 4));
    NativeHandle read;
    ASSERT_EQ(STATUS_OK, read.readFromParcel(parcel.get()));
    // The end is 4 + 88 = 92, exactly where the 99 was written.
    EXPECT_EQ(4 + size, AParcel_getDataPosition(parcel.get()));
    int32_t after = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &after));
    EXPECT_EQ(99, after);

    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), read.ints);
    ASSERT_EQ(2u, read.fds.size());
    EXPECT_NE(handle.fds[0].get(), read.fds[0].get());
    // This check has to hold for the next one to mean anything: on a closed descriptor fcntl
    // returns -1, which has the FD_CLOEXEC bit set too.
    EXPECT_GE(fcntl(read.fds[0].get(), F_GETFD), 0);
    EXPECT_TRUE(fcntl(read.fds[0].get(), F_GETFD) & FD_CLOEXEC);
    // A byte written to the received write end comes out of the original read end, so the numbers
    // differ but the pipe is the same.
    ASSERT_EQ(1, write(read.fds[1].get(), "q", 1));
    char byte = 0;
    // The local handle named read hides the POSIX function, hence the global qualifier.
    ASSERT_EQ(1, ::read(handle.fds[0].get(), &byte, 1));
    EXPECT_EQ('q', byte);
  }
  EXPECT_EQ(baseline, openFdCount()) << "handles and parcel closed every descriptor";
}

TEST(NativeHandle, MovingTransfersAndDestroyingCloses) {
  int baseline = openFdCount();
  NativeHandle first = handleWith(2, {7});
  EXPECT_EQ(baseline + 2, openFdCount());
  NativeHandle second = std::move(first);
  EXPECT_EQ(2u, second.fds.size());
  NativeHandle third = handleWith(1, {});
  // Just before this, second owns two descriptors and third one, baseline + 3 in all. Assignment
  // must close the one being replaced, or the next count would be one too high.
  third = std::move(second);  // closes third's own descriptor
  EXPECT_EQ(baseline + 2, openFdCount());
  EXPECT_EQ(std::vector<int32_t>{7}, third.ints);
  { NativeHandle gone = std::move(third); }
  // first, second and third are still in scope here, so the count also shows that moved-from
  // handles keep nothing open.
  EXPECT_EQ(baseline, openFdCount());
}

TEST(NativeHandle, AClosedDescriptorCannotBeWritten) {
  NativeHandle handle;
  handle.fds.emplace_back();  // -1
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, handle.writeToParcel(parcel.get()));
}

TEST(NativeHandle, FieldsOutsideTheSizeAreNotReadAndExtraBytesAreSkipped) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<int32_t> ints;
    int32_t end;
  };
  // Each handle starts at offset 0, so the expected end equals the announced size. In the second
  // case, 8 bytes cover the size and the descriptor count; the words 1 and 9 would form a valid
  // int array but lie outside. In the last, the known fields end at 16 and the read still moves on
  // to 20.
  const std::vector<Case> cases = {
      {"size covers only itself", words({4, 1, 9}), {}, 4},
      {"size covers only the descriptors", words({8, 0, 1, 9}), {}, 8},
      {"both fields", words({16, 0, 1, 9}), {9}, 16},
      {"a newer writer's extra field is skipped", words({20, 0, 1, 9, 12345}), {9}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel = parcelOf(c.bytes);
    NativeHandle handle;
    // The old value shows that a field outside the size is emptied, not left as it was; with a
    // fresh handle both would look alike.
    handle.ints = std::vector<int32_t>{100};
    ASSERT_EQ(STATUS_OK, handle.readFromParcel(parcel.get()));
    EXPECT_EQ(c.ints, handle.ints);
    EXPECT_TRUE(handle.fds.empty());
    EXPECT_EQ(c.end, AParcel_getDataPosition(parcel.get()));
  }
}

TEST(NativeHandle, HostileFormsFailWithoutChangingTheHandle) {
  // Sizes count their own word, so 3 is too small. The int count 0x40000000 times 4 bytes is 2^32,
  // which wraps to 0 in 32-bit arithmetic and would slip past a careless bounds check. A count of
  // -1 means a null array, while -2 is simply invalid. In the case of ints past the size, both
  // values are present in the parcel, but the announced 12 bytes end right after their count.
  const std::vector<std::tuple<const char*, Bytes, binder_status_t>> cases = {
      {"empty", {}, STATUS_NOT_ENOUGH_DATA},
      {"size below 4", words({3, 0, 0}), STATUS_BAD_VALUE},
      {"negative size", words({-16, 0, 0}), STATUS_BAD_VALUE},
      {"size past the end", words({100, 0, 0}), STATUS_BAD_VALUE},
      {"huge descriptor count", words({12, INT32_MAX, 0}), STATUS_BAD_VALUE},
      {"huge int count", words({16, 0, 0x40000000, 0}), STATUS_BAD_VALUE},
      {"negative count", words({12, -2, 0}), STATUS_BAD_VALUE},
      {"null descriptor array", words({12, -1, -1}), STATUS_UNEXPECTED_NULL},
      {"null descriptor", words({12, 1, 0}), STATUS_UNEXPECTED_NULL},
      {"descriptor bytes without a descriptor",
       concat({words({40, 1, 1, 0}), words({0x66642a85, 0x17f, 0, 0, 1, 0})}), STATUS_BAD_TYPE},
      {"ints running past the size", words({12, 0, 2, 1, 2}), STATUS_BAD_VALUE},
      {"truncated int array", words({16, 0, 3, 1}), STATUS_BAD_VALUE},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    ndk::ScopedAParcel parcel = parcelOf(bytes);
    NativeHandle handle;
    handle.ints = std::vector<int32_t>{100};
    EXPECT_EQ(expected, handle.readFromParcel(parcel.get()));
    EXPECT_EQ(std::vector<int32_t>{100}, handle.ints);
    EXPECT_TRUE(handle.fds.empty());
    // The position goes back to the start even where the size and counts were read before the
    // failure.
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
  }
}

TEST(NativeHandle, AFailedReadClosesTheDescriptorsItAlreadyReceived) {
  int baseline = openFdCount();
  {
    NativeHandle source = handleWith(2, {});
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, source.writeToParcel(parcel.get()));
    // Cut the handle short: the ints array vanishes from the data the size announces.
    int32_t size = AParcel_getDataSize(parcel.get());
    // The written handle takes 4 + 4 + 64 + 4 = 76 bytes, and its last word, at 72, is the int
    // count. Changing only that word leaves both descriptors and their objects intact, so the read
    // receives them before it fails on 20 bytes of ints with none left.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), size - 4));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 5));  // 5 ints that are not there
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    // Taken while source and parcel each hold two descriptors, so any difference later comes from
    // the read alone.
    int withParcel = openFdCount();
    NativeHandle read;
    EXPECT_EQ(STATUS_BAD_VALUE, read.readFromParcel(parcel.get()));
    EXPECT_TRUE(read.fds.empty());
    // Checked while the handle is still alive: the failed read itself must have closed its
    // duplicates, not the destructor.
    EXPECT_EQ(withParcel, openFdCount());
  }
  EXPECT_EQ(baseline, openFdCount());
}

TEST(NativeHandle, ComparesDescriptorNumbersThenInts) {
  NativeHandle a;
  a.ints = std::vector<int32_t>{1, 2};
  NativeHandle b;
  b.ints = std::vector<int32_t>{1, 3};
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= b && a >= a);
  // Its ints {0} sort before {1, 2}, so comparing ints first would give the opposite answer.
  NativeHandle withFd = handleWith(1, {0});
  EXPECT_TRUE(a < withFd) << "descriptors compare first: an empty list sorts before any";
}

TEST(NativeHandle, DescribesItself) {
  NativeHandle handle;
  handle.ints = std::vector<int32_t>{4, 5};
  EXPECT_EQ("NativeHandle{fds: [], ints: [4, 5]}", handle.toString());
  EXPECT_STREQ("android.hardware.common.NativeHandle", NativeHandle::descriptor);
}

TEST(NativeHandle, ReadsAsANullableParcelable) {
  ndk::ScopedAParcel parcel(AParcel_create());
  NativeHandle handle;
  handle.ints = std::vector<int32_t>{8};
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeParcelable(parcel.get(), handle));
  ASSERT_EQ(STATUS_OK,
            ndk::AParcel_writeNullableParcelable(parcel.get(), std::optional<NativeHandle>()));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  std::optional<NativeHandle> first;
  // Starts with a value, so that reading the null has something to clear; first starts empty and
  // must be filled.
  std::optional<NativeHandle> second = NativeHandle();
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readNullableParcelable(parcel.get(), &first));
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readNullableParcelable(parcel.get(), &second));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::vector<int32_t>{8}, first->ints);
  EXPECT_FALSE(second.has_value());
}

}  // namespace
