// Building a received parcel from bytes and objects, as a transport does: every object must
// stand on a flat object of its kind, in order, inside the data, or it is refused and released.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "parcel_test_support.h"
#include "seam/parcel_internal.h"

namespace {

using binder_host::ParcelObject;
using parcel_test::Bytes;
using parcel_test::concat;
using parcel_test::openFdCount;
using parcel_test::words;

Bytes flatWords(uint32_t type) {
  return words({static_cast<int32_t>(type), 0x17f, 0, 0, 0, 0});
}

// A binder object at 0 and a descriptor at 32 (after its 1, 0 words at 24).
Bytes receivedData() {
  return concat({flatWords(binder_host::kTypeHandle), words({1, 0}),
                 flatWords(binder_host::kTypeFd), words({0})});
}

ParcelObject fdAt(size_t offset) {
  ParcelObject object;
  object.kind = ParcelObject::Kind::kFd;
  object.offset = offset;
  object.fd = dup(STDIN_FILENO);
  return object;
}

TEST(ParcelAdopt, ObjectsOnTheirFlatObjectsAreReadable) {
  int baseline = openFdCount();
  ndk::SpAIBinder binder(parcel_test::newInertBinder());
  {
    ndk::ScopedAParcel parcel(AParcel_create());
    Bytes data = receivedData();
    ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), data.data(), data.size()));
    ParcelObject object;
    object.kind = ParcelObject::Kind::kBinder;
    object.offset = 0;
    object.binder = binder.get();
    AIBinder_incStrong(binder.get());  // handed to the parcel
    ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptObject(parcel.get(), object));
    ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptObject(parcel.get(), fdAt(32)));

    // The stability word after the binder is the descriptor's presence word here: a binder read
    // needs only the four bytes after the flat object.
    ndk::SpAIBinder read;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), read.getR()));
    EXPECT_EQ(binder.get(), read.get());
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 24));
    int fd = -1;
    ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(parcel.get(), &fd));
    EXPECT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get()));
  EXPECT_EQ(baseline, openFdCount());
}

TEST(ParcelAdopt, MisplacedObjectsAreRefusedAndReleased) {
  int baseline = openFdCount();
  struct Case {
    const char* name;
    size_t offset;
  };
  // Descriptors only fit at 32, where the FD flat object is.
  const std::vector<Case> cases = {
      {"on a binder's flat object", 0},
      {"unaligned", 33},
      {"past the end", 64},
      {"running over the end", 40},
      {"far past the end", SIZE_MAX - 8},
  };
  Bytes data = receivedData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), data.data(), data.size()));
    EXPECT_EQ(STATUS_BAD_VALUE, binder_host::parcelAdoptObject(parcel.get(), fdAt(c.offset)));
    EXPECT_TRUE(binder_host::parcelObjects(parcel.get()).empty());
    EXPECT_EQ(baseline, openFdCount());
  }
}

TEST(ParcelAdopt, ObjectsMustArriveInOrderWithoutOverlap) {
  int baseline = openFdCount();
  ndk::ScopedAParcel parcel(AParcel_create());
  Bytes data = concat({flatWords(binder_host::kTypeFd), flatWords(binder_host::kTypeFd)});
  ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), data.data(), data.size()));
  ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptObject(parcel.get(), fdAt(24)));
  EXPECT_EQ(STATUS_BAD_VALUE, binder_host::parcelAdoptObject(parcel.get(), fdAt(0)));
  EXPECT_EQ(STATUS_BAD_VALUE, binder_host::parcelAdoptObject(parcel.get(), fdAt(24)));
  EXPECT_EQ(1u, binder_host::parcelObjects(parcel.get()).size());
  EXPECT_EQ(baseline + 1, openFdCount());
  // New data drops the objects of the old.
  ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), data.data(), data.size()));
  EXPECT_TRUE(binder_host::parcelObjects(parcel.get()).empty());
  EXPECT_EQ(baseline, openFdCount());
}

TEST(ParcelAdopt, ABinderNeedsABinderOrHandleFlatObject) {
  ndk::SpAIBinder binder(parcel_test::newInertBinder());
  ndk::ScopedAParcel parcel(AParcel_create());
  Bytes data = receivedData();
  ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), data.data(), data.size()));
  ParcelObject object;
  object.kind = ParcelObject::Kind::kBinder;
  object.offset = 32;  // the FD flat object
  object.binder = binder.get();
  AIBinder_incStrong(binder.get());
  EXPECT_EQ(STATUS_BAD_VALUE, binder_host::parcelAdoptObject(parcel.get(), object));
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get())) << "the refused reference is released";
}

// Received bytes in a peer's memory, read in place; it says when the parcel lets it go.
struct CountedView : binder_host::ParcelDataView {
  CountedView(const Bytes& shared, int* released) : released_(released) {
    bytes = shared.data();
    size = shared.size();
  }
  ~CountedView() override { ++*released_; }
  int* released_;
};

// A parcel that read a view and then gets bytes of its own (the next frame a transport receives
// into it, or AParcel_unmarshal) reads only the new bytes, however few, and lets the view go.
TEST(ParcelAdopt, NewBytesReplaceAViewAndLetItGo) {
  Bytes shared = words({1, 2, 3, 4, 5, 6, 7, 8});
  for (size_t size : {size_t{0}, size_t{8}, size_t{20000}}) {
    SCOPED_TRACE(size);
    int released = 0;
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptView(
                             parcel.get(), std::make_unique<CountedView>(shared, &released)));
    ASSERT_EQ(static_cast<int32_t>(shared.size()), AParcel_getDataSize(parcel.get()));
    Bytes next(size, 0x33);
    ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), next.data(), next.size()));
    EXPECT_EQ(1, released) << "the view is let go";
    EXPECT_EQ(static_cast<int32_t>(size), AParcel_getDataSize(parcel.get()));
    EXPECT_EQ(next, parcel_test::bytesOf(parcel.get()));
    int32_t value = 0;
    if (size == 0) {
      EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(parcel.get(), &value));
    }
  }
}

TEST(ParcelTarget, TheParcelHoldsItsTargetUntilDeleted) {
  ndk::SpAIBinder binder(parcel_test::newInertBinder());
  AParcel* parcel = AParcel_create();
  EXPECT_EQ(nullptr, binder_host::parcelTarget(parcel));
  binder_host::parcelSetTarget(parcel, binder.get());
  EXPECT_EQ(binder.get(), binder_host::parcelTarget(parcel));
  EXPECT_EQ(2, AIBinder_debugGetRefCount(binder.get()));
  ASSERT_EQ(STATUS_OK, AParcel_reset(parcel));
  EXPECT_EQ(binder.get(), binder_host::parcelTarget(parcel)) << "reset keeps the target";
  AParcel_delete(parcel);
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get()));
}

}  // namespace
