// Strong binders and descriptors inside parcels: their flat objects, the object table behind
// them, reference counts and descriptor ownership.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "parcel_test_support.h"
#include "seam/parcel_internal.h"

namespace {

using binder_host::parcelData;
using binder_host::ParcelObject;
using binder_host::parcelObjects;
using parcel_test::Bytes;
using parcel_test::concat;
using parcel_test::hex;
using parcel_test::openFdCount;
using parcel_test::parcelOf;
using parcel_test::words;

AIBinder_Class* testClass() {
  return binder_test::inertClass("parcel.test.IObject");
}

ndk::SpAIBinder newBinder() {
  // AIBinder_new returns one strong reference, which the smart pointer takes over without adding
  // another. Each binder therefore starts at a count of 1, the base for the reference counts
  // below.
  return ndk::SpAIBinder(AIBinder_new(testClass(), nullptr));
}

// A flat object's words: u32 type, u32 flags, u64 value, u64 cookie.
Bytes flat(uint32_t type, uint64_t value, uint64_t cookie) {
  // Each 64-bit field is split with its low half first, the little-endian layout. A value of 1 and
  // a cookie of 0 become the words 1, 0, 0, 0 after type and flags, 24 bytes in all.
  return words({static_cast<int32_t>(type), 0x17f, static_cast<int32_t>(value),
                static_cast<int32_t>(value >> 32), static_cast<int32_t>(cookie),
                static_cast<int32_t>(cookie >> 32)});
}

Bytes dataOf(const AParcel* parcel) {
  // AParcel_marshal refuses a parcel that holds objects, as the tests below check, so the bytes
  // are taken through the internal header.
  return parcelData(parcel);
}

TEST(ParcelBinder, FlatObjectsNameTheirTableEntryAndCarryStability) {
  ndk::SpAIBinder local = newBinder();
  ndk::SpAIBinder vintf = newBinder();
  // Marked before it is written, since the write records the stability in the word after the flat
  // object.
  AIBinder_markVintfStability(vintf.get());
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), local.get()));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), nullptr));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), vintf.get()));
  // The value word is the table index plus one, which leaves 0 for null. The null binder takes no
  // entry, so the third write gets 2, not 3.
  EXPECT_EQ(hex(concat({flat(0x73622a85, 1, 0), words({0x0c}),     // first entry, local
                        flat(0x73622a85, 0, 0), words({0}),        // null: no entry
                        flat(0x73622a85, 2, 0), words({0x3f})})),  // second entry, VINTF
            hex(dataOf(parcel.get())));
  const std::vector<ParcelObject>& objects = parcelObjects(parcel.get());
  ASSERT_EQ(2u, objects.size());
  EXPECT_EQ(0u, objects[0].offset);
  EXPECT_EQ(local.get(), objects[0].binder);
  // Two binders of 24 + 4 bytes come before it: the null one uses up space in the data though not
  // in the table.
  EXPECT_EQ(56u, objects[1].offset);
  EXPECT_EQ(vintf.get(), objects[1].binder);
  EXPECT_EQ(STATUS_INVALID_OPERATION, AParcel_marshal(parcel.get(), nullptr, 0, 0));
}

TEST(ParcelBinder, TheParcelHoldsAReferenceAndAReadGivesTheCallerOne) {
  ndk::SpAIBinder binder = newBinder();
  ASSERT_EQ(1, AIBinder_debugGetRefCount(binder.get()));
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder.get()));
  EXPECT_EQ(2, AIBinder_debugGetRefCount(binder.get()));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  {
    ndk::SpAIBinder read;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), read.getR()));
    EXPECT_EQ(binder.get(), read.get());
    // One reference each for the test, the parcel and the reader; the reader's goes at the end of
    // this scope.
    EXPECT_EQ(3, AIBinder_debugGetRefCount(binder.get()));
    // 24 bytes of flat object and the 4-byte stability word.
    EXPECT_EQ(28, AParcel_getDataPosition(parcel.get()));
  }
  // Deletes the parcel early, while the test's own reference still keeps the binder alive to be
  // counted.
  parcel.set(nullptr);
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get()));
}

TEST(ParcelBinder, ResetAndOverwritingReleaseTheEntries) {
  ndk::SpAIBinder binder = newBinder();
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder.get()));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder.get()));
  // The same binder written twice gets two entries, each with its own reference: 1 + 2.
  EXPECT_EQ(3, AIBinder_debugGetRefCount(binder.get()));
  // An int32 over the middle of the second flat object drops that entry only.
  // The value word becomes 7: the bytes still look like a binder, but nothing stands behind them.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 28 + 8));
  // The second flat object spans 28 to 52, and this write covers only 36 to 40. Touching part of
  // an object is enough to drop its entry and reference, while the first, at 0, stays.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 7));
  EXPECT_EQ(2, AIBinder_debugGetRefCount(binder.get()));
  ASSERT_EQ(1u, parcelObjects(parcel.get()).size());
  // Back to the start of the damaged object, whose type word is still intact, so the read fails
  // for want of an entry.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 28));
  AIBinder* read = nullptr;
  EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readStrongBinder(parcel.get(), &read));
  EXPECT_EQ(nullptr, read);

  // The first entry is still in the table here; reset has to release it to bring the count down to
  // 1.
  ASSERT_EQ(STATUS_OK, AParcel_reset(parcel.get()));
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get()));
  EXPECT_TRUE(parcelObjects(parcel.get()).empty());
}

TEST(ParcelBinder, AnObjectWrittenBeforeAnotherIsFoundByItsOffset) {
  ndk::SpAIBinder early = newBinder();
  ndk::SpAIBinder late = newBinder();
  ndk::ScopedAParcel parcel(AParcel_create());
  // Eight ints fill 32 bytes. The binder written at 0 afterwards needs 28, so it ends before the
  // one at 32 and does not disturb it.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 0));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), late.get()));  // at 32
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), early.get()));  // at 0, into zeros
  const std::vector<ParcelObject>& objects = parcelObjects(parcel.get());
  ASSERT_EQ(2u, objects.size());
  EXPECT_EQ(early.get(), objects[0].binder) << "the table stays in offset order";
  EXPECT_EQ(late.get(), objects[1].binder);
  // Read in the reverse of table order: a reader that simply took the next entry would return
  // early for the read at 32.
  for (const auto& [offset, expected] : {std::pair<int32_t, AIBinder*>{32, late.get()},
                                         std::pair<int32_t, AIBinder*>{0, early.get()}}) {
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), offset));
    ndk::SpAIBinder read;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), read.getR()));
    EXPECT_EQ(expected, read.get());
  }
}

TEST(ParcelBinder, BytesAloneCannotForgeABinder) {
  ndk::SpAIBinder binder = newBinder();
  ndk::ScopedAParcel original(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(original.get(), binder.get()));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(original.get(), nullptr));
  // The same bytes arriving without an object table, e.g. from unmarshal.
  ndk::ScopedAParcel copy = parcelOf(dataOf(original.get()));
  AIBinder* read = nullptr;
  EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readStrongBinder(copy.get(), &read));
  // A refused read leaves the position where it was, so the move to the second binder at 28 is
  // explicit.
  EXPECT_EQ(0, AParcel_getDataPosition(copy.get()));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(copy.get(), 28));
  EXPECT_EQ(STATUS_OK, AParcel_readStrongBinder(copy.get(), &read)) << "a null binder needs none";
  EXPECT_EQ(nullptr, read);
  // The test and the original parcel hold one reference each; neither the copied bytes nor the
  // reads added any.
  EXPECT_EQ(2, AIBinder_debugGetRefCount(binder.get()));
}

TEST(ParcelDescriptor, TheFlatObjectCarriesTheParcelsOwnDuplicate) {
  int baseline = openFdCount();
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  {
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(parcel.get(), pipeFds[1]));
    const std::vector<ParcelObject>& objects = parcelObjects(parcel.get());
    ASSERT_EQ(1u, objects.size());
    EXPECT_EQ(ParcelObject::Kind::kFd, objects[0].kind);
    // The flat object follows the two words 1 and 0, so its entry is at 8 rather than at the start
    // of the write.
    EXPECT_EQ(8u, objects[0].offset);
    // Still owned by the parcel, so the test only inspects it and must not close it.
    int own = objects[0].fd;
    EXPECT_NE(pipeFds[1], own);
    EXPECT_TRUE(fcntl(own, F_GETFD) & FD_CLOEXEC);
    // The value word holds the number of the parcel's duplicate, not that of the descriptor passed
    // in.
    EXPECT_EQ(hex(concat({words({1, 0}), flat(0x66642a85, static_cast<uint64_t>(own), 1)})),
              hex(dataOf(parcel.get())));
    EXPECT_EQ(STATUS_INVALID_OPERATION, AParcel_marshal(parcel.get(), nullptr, 0, 0));

    close(pipeFds[1]);  // the parcel's copy keeps the pipe open
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    int read = -1;
    ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(parcel.get(), &read));
    // Reading duplicates again: the caller gets a descriptor of its own and has to close it, while
    // the parcel keeps its copy.
    EXPECT_NE(own, read);
    ASSERT_EQ(1, write(read, "k", 1));
    close(read);
    char byte = 0;
    ASSERT_EQ(1, ::read(pipeFds[0], &byte, 1));
    EXPECT_EQ('k', byte);
  }
  // Only the read end is left to close, as the write end was closed inside the scope.
  close(pipeFds[0]);
  EXPECT_EQ(baseline, openFdCount());
}

TEST(ParcelDescriptor, ResetAndOverwritingCloseTheParcelsDescriptors) {
  int baseline = openFdCount();
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(parcel.get(), STDIN_FILENO));
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(parcel.get(), STDIN_FILENO));
  // Every write makes its own duplicate, even of the same source descriptor.
  EXPECT_EQ(baseline + 2, openFdCount());
  // Each descriptor takes 8 + 24 = 32 bytes, so the second one's flat object begins at 40. The
  // int64 covers its first 8 bytes, which closes that duplicate and leaves the first alone.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 32 + 8));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt64(parcel.get(), 0));
  EXPECT_EQ(baseline + 1, openFdCount());
  ASSERT_EQ(STATUS_OK, AParcel_reset(parcel.get()));
  EXPECT_EQ(baseline, openFdCount());
}

TEST(ParcelDescriptor, MismatchedAndMissingObjectsAreBadTypes) {
  int baseline = openFdCount();
  ndk::SpAIBinder binder = newBinder();
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(parcel.get(), STDIN_FILENO));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder.get()));

  // A binder read at the descriptor's flat object, a descriptor read at the binder's.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 8));
  AIBinder* readBinder = nullptr;
  // An entry does exist at this offset, but it is a descriptor: the kind has to match as well as
  // the place.
  EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readStrongBinder(parcel.get(), &readBinder));
  ndk::ScopedAParcel shifted(AParcel_create());
  // The words 1 and 0 are what a written descriptor starts with. They let the descriptor read get
  // as far as the flat object at 8, where it meets a binder.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(shifted.get(), 1));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(shifted.get(), 0));
  ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(shifted.get(), binder.get()));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(shifted.get(), 0));
  int fd = -1;
  EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readParcelFileDescriptor(shifted.get(), &fd));
  // The failed read leaves the caller's variable untouched, so there is nothing to close.
  EXPECT_EQ(-1, fd);

  // Descriptor bytes without a table entry.
  Bytes forged = concat({words({1, 0}), flat(0x66642a85, STDIN_FILENO, 1)});
  ndk::ScopedAParcel copy = parcelOf(forged);
  EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readParcelFileDescriptor(copy.get(), &fd));
  EXPECT_EQ(0, AParcel_getDataPosition(copy.get()));
  EXPECT_EQ(baseline + 1, openFdCount()) << "only the parcel's own copy is open";
}

TEST(ParcelDescriptor, WritingANonDescriptorFailsAndWritesNothing) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Closing both ends yields a number that was valid a moment ago. Nothing may open a descriptor
  // before the write below, because the lowest free number is handed out again.
  close(fds[0]);
  close(fds[1]);
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeParcelFileDescriptor(parcel.get(), fds[0]));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeParcelFileDescriptor(parcel.get(), -7));
  // A size of 0 shows that not even the leading words 1 and 0 remain after a refused write.
  EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
}

}  // namespace
