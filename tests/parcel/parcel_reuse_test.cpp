// Parcels a thread deletes come back from its next AParcel_create: whatever the old parcel held
// (bytes, descriptors, binders, a target, a large received body), the one handed out is empty as
// new, releases what the old one owned, and keeps at most a bounded allocation.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/thread_cache.h"
#include "parcel_test_support.h"
#include "seam/parcel_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using binder_host::ParcelObject;
using parcel_test::Bytes;
using parcel_test::openFdCount;
using parcel_test::words;

// Holds as many parcels as a thread keeps, so that while it lives this thread keeps none from
// earlier tests and each test sees only the parcels it deletes itself.
class DrainedCache {
 public:
  DrainedCache() {
    for (AParcel*& parcel : held_) parcel = AParcel_create();
  }
  ~DrainedCache() {
    for (AParcel* parcel : held_) AParcel_delete(parcel);
  }

 private:
  AParcel* held_[binder_host::kKeptParcels];
};

struct FillCase {
  const char* name;
  std::function<void(AParcel*, AIBinder*)> fill;
};

std::vector<FillCase> fillCases() {
  return {
      {"written bytes",
       [](AParcel* p, AIBinder*) {
         ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p, 1));
         ASSERT_EQ(STATUS_OK, AParcel_writeString(p, "kept?", 5));
       }},
      {"a descriptor written",
       [](AParcel* p, AIBinder*) {
         int fd = dup(STDIN_FILENO);
         ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(p, fd));
         close(fd);
       }},
      {"a binder written",
       [](AParcel* p, AIBinder* binder) {
         ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p, binder));
       }},
      {"received bytes with a descriptor",
       [](AParcel* p, AIBinder*) {
         Bytes data = words({static_cast<int32_t>(binder_host::kTypeFd), 0x17f, 0, 0, 0, 0});
         ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(p, data.data(), data.size()));
         ParcelObject object;
         object.kind = ParcelObject::Kind::kFd;
         object.fd = dup(STDIN_FILENO);
         ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptObject(p, object));
       }},
      {"prepared for a target",
       [](AParcel* p, AIBinder* binder) { binder_host::parcelSetTarget(p, binder); }},
      {"more bytes than a kept parcel keeps",
       [](AParcel* p, AIBinder*) {
         std::vector<uint8_t> large(binder_host::kKeptParcelDataLimit * 4, 0x5a);
         ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(p, reinterpret_cast<int8_t*>(large.data()),
                                                     static_cast<int32_t>(large.size())));
       }},
      {"a large received body",
       [](AParcel* p, AIBinder*) {
         std::vector<uint8_t> body(binder_host::kSpareDataMin * 2, 0x5a);
         ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptData(p, &body));
       }},
  };
}

TEST(ParcelReuse, ADeletedParcelComesBackEmptyAndReleasesWhatItOwned) {
  DrainedCache drained;
  ndk::SpAIBinder binder(parcel_test::newInertBinder());
  for (const FillCase& c : fillCases()) {
    SCOPED_TRACE(c.name);
    int fds = openFdCount();
    AParcel* old = AParcel_create();
    ASSERT_NE(nullptr, old);
    c.fill(old, binder.get());
    AParcel_delete(old);
    EXPECT_EQ(fds, openFdCount());
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get()));

    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_NE(nullptr, parcel.get());
    if (binder_host::kThreadCacheEnabled) {
      EXPECT_EQ(old, parcel.get()) << "the parcel is reused";
    }
    EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
    EXPECT_TRUE(binder_host::parcelObjects(parcel.get()).empty());
    EXPECT_EQ(nullptr, binder_host::parcelTarget(parcel.get()));
    EXPECT_LE(binder_host::parcelData(parcel.get()).capacity(), binder_host::kKeptParcelDataLimit);
    int32_t value = 0;
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(parcel.get(), &value));

    // It works as a new one: exactly what is written now, nothing of before.
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 7));
    EXPECT_EQ(words({7}), parcel_test::bytesOf(parcel.get()));
  }
}

TEST(ParcelReuse, ReceivedBytesReplaceTheBytesAndObjectsOfAReusedParcel) {
  int fds = openFdCount();
  AParcel* old = AParcel_create();
  std::vector<uint8_t> filler(4096, 0x5a);
  ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(old, reinterpret_cast<int8_t*>(filler.data()),
                                              static_cast<int32_t>(filler.size())));
  AParcel_delete(old);

  ndk::ScopedAParcel parcel(AParcel_create());
  Bytes first = words({static_cast<int32_t>(binder_host::kTypeFd), 0x17f, 0, 0, 0, 0, 9});
  ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), first.data(), first.size()));
  ParcelObject object;
  object.kind = ParcelObject::Kind::kFd;
  object.fd = dup(STDIN_FILENO);
  ASSERT_EQ(STATUS_OK, binder_host::parcelAdoptObject(parcel.get(), object));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 24));

  // Smaller than the allocation, then larger than it.
  for (size_t size : {size_t{8}, size_t{20000}}) {
    SCOPED_TRACE(size);
    Bytes next(size, 0x33);
    ASSERT_EQ(STATUS_OK, binder_host::parcelSetData(parcel.get(), next.data(), next.size()));
    EXPECT_EQ(next, parcel_test::bytesOf(parcel.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));
    EXPECT_TRUE(binder_host::parcelObjects(parcel.get()).empty());
    EXPECT_EQ(fds, openFdCount()) << "the replaced descriptor is closed";
  }
}

// A call deletes its small request and then its large reply; the next call's request must get
// the parcel that still has an allocation.
TEST(ParcelReuse, AParcelThatKeptNoAllocationIsHandedOutAfterTheOthers) {
  if (!binder_host::kThreadCacheEnabled) GTEST_SKIP() << "nothing is kept in this build";
  DrainedCache drained;
  AParcel* small = AParcel_create();
  AParcel* large = AParcel_create();
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(small, 1));
  std::vector<uint8_t> bytes(binder_host::kKeptParcelDataLimit * 2, 0x5a);
  ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(large, reinterpret_cast<int8_t*>(bytes.data()),
                                              static_cast<int32_t>(bytes.size())));
  AParcel_delete(small);
  AParcel_delete(large);
  AParcel* first = AParcel_create();
  AParcel* second = AParcel_create();
  EXPECT_EQ(small, first);
  EXPECT_GT(binder_host::parcelData(first).capacity(), 0u);
  EXPECT_EQ(large, second);
  AParcel_delete(second);
  AParcel_delete(first);
}

TEST(ParcelReuse, AKeptParcelBelongsToTheThreadThatDeletedIt) {
  if (!binder_host::kThreadCacheEnabled) GTEST_SKIP() << "nothing is kept in this build";
  DrainedCache drained;
  AParcel* mine = AParcel_create();
  AParcel* theirs = nullptr;
  std::thread other([&] {
    theirs = AParcel_create();
    AParcel* kept = theirs;
    AParcel_delete(kept);
    // Still this thread's: its next parcel is the same one.
    AParcel* again = AParcel_create();
    EXPECT_EQ(kept, again);
    AParcel_delete(again);
  });
  other.join();
  AParcel_delete(mine);
  AParcel* next = AParcel_create();
  EXPECT_EQ(mine, next);
  AParcel_delete(next);
}

// Built with SC_KEEP_FREED_UNDER_ASAN, a kept parcel is poisoned while it waits, so that a use of
// it after its delete is reported; handed out again, it is usable as a new one.
TEST(ParcelReuse, AKeptParcelIsPoisonedUntilHandedOutAgain) {
#if defined(__SANITIZE_ADDRESS__)
  if (!binder_host::kThreadCacheEnabled) GTEST_SKIP() << "nothing is kept in this build";
  DrainedCache drained;
  AParcel* parcel = AParcel_create();
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel, 1));
  AParcel_delete(parcel);
  EXPECT_TRUE(__asan_address_is_poisoned(parcel));
  AParcel* again = AParcel_create();
  ASSERT_EQ(parcel, again);
  EXPECT_FALSE(__asan_address_is_poisoned(again));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(again, 2));
  AParcel_delete(again);
#else
  GTEST_SKIP() << "only AddressSanitizer poisons";
#endif
}

}  // namespace
