// The per-thread spare data vector: which allocations a thread keeps, that only the keeping
// thread can take them, and that deleting or resetting a large received parcel leaves its
// allocation there while a parcel written by this process leaves none.
#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "seam/parcel_internal.h"

namespace {

using binder_host::keepSpareData;
using binder_host::kSpareDataLimit;
using binder_host::kSpareDataMin;
using binder_host::parcelAdoptData;
using binder_host::takeSpareData;

// Empties the calling thread's spare, so each test starts from none.
void dropSpare() {
  // A size of 0 fits a spare of whatever capacity, so this takes the one that is held, and `out`
  // frees it on return. The result is ignored because having no spare to take is fine too.
  std::vector<uint8_t> out;
  takeSpareData(0, &out);
}

std::vector<uint8_t> withCapacity(size_t capacity) {
  std::vector<uint8_t> data;
  // Reserving on an empty vector gives the exact capacity the boundary cases need. Filling only
  // half of it keeps size and capacity apart, so a keep rule that looked at the size would fail
  // the case at kSpareDataMin.
  data.reserve(capacity);
  data.resize(capacity / 2, 0x5a);
  return data;
}

struct KeepCase {
  size_t capacity;
  bool kept;
};

// Googletest finds this by argument-dependent lookup and uses it to print the parameter, so it
// must stay in the namespace of KeepCase.
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << "capacity " << c.capacity << (c.kept ? " kept" : " not kept");
}

class SpareDataKeepTest : public testing::TestWithParam<KeepCase> {};

TEST_P(SpareDataKeepTest, KeepsOnlyLargeBoundedAllocations) {
  dropSpare();
  std::vector<uint8_t> data = withCapacity(GetParam().capacity);
  // Noted before the vector is given away: finding the same address later proves that the
  // allocation itself was handed on, not a copy of its bytes.
  const uint8_t* storage = data.data();
  keepSpareData(&data);
  // This holds in the refused cases as well: the caller's vector loses its allocation whether or
  // not the thread keeps it.
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(0u, data.capacity());
  std::vector<uint8_t> taken;
  // The size asked for becomes the size of the taken vector, whatever it held when it was kept.
  // The case at kSpareDataMin therefore needs that constant to be at least 1000.
  ASSERT_EQ(GetParam().kept, takeSpareData(1000, &taken));
  if (GetParam().kept) {
    EXPECT_EQ(storage, taken.data());
    EXPECT_EQ(1000u, taken.size());
  }
  // Taking leaves no spare behind, not even one of no bytes.
  std::vector<uint8_t> again;
  EXPECT_FALSE(takeSpareData(0, &again));
}

// Both bounds are inclusive, so each is tried with the value just outside it.
INSTANTIATE_TEST_SUITE_P(Cases, SpareDataKeepTest,
                         testing::Values(KeepCase{kSpareDataMin - 1, false},
                                         KeepCase{kSpareDataMin, true},
                                         KeepCase{kSpareDataLimit, true},
                                         KeepCase{kSpareDataLimit + 1, false}));

TEST(SpareDataTest, ALargerSpareIsNotReplacedByASmallerOne) {
  dropSpare();
  // The test needs kSpareDataLimit to be at least four times kSpareDataMin, or this vector would
  // not be kept at all.
  std::vector<uint8_t> large = withCapacity(kSpareDataMin * 4);
  const uint8_t* storage = large.data();
  keepSpareData(&large);
  std::vector<uint8_t> small = withCapacity(kSpareDataMin);
  keepSpareData(&small);
  EXPECT_TRUE(small.empty());
  std::vector<uint8_t> taken;
  // Asks for the full capacity of the large vector, which the small one could not provide.
  ASSERT_TRUE(takeSpareData(kSpareDataMin * 4, &taken));
  EXPECT_EQ(storage, taken.data());
}

TEST(SpareDataTest, ASizeBeyondTheCapacityIsRefusedAndTheSpareStays) {
  dropSpare();
  std::vector<uint8_t> data = withCapacity(kSpareDataMin);
  keepSpareData(&data);
  // Filled beforehand to show that a refused take leaves the caller's vector as it was.
  std::vector<uint8_t> taken{1, 2, 3};
  EXPECT_FALSE(takeSpareData(kSpareDataMin + 1, &taken));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), taken);
  // Exactly the capacity is still granted, and the three old elements do not count towards the new
  // size.
  EXPECT_TRUE(takeSpareData(kSpareDataMin, &taken));
  EXPECT_EQ(kSpareDataMin, taken.size());
}

TEST(SpareDataTest, AnotherThreadCannotTakeThisThreadsSpare) {
  dropSpare();
  std::vector<uint8_t> data = withCapacity(kSpareDataMin);
  keepSpareData(&data);
  // Starts as true so that the check fails unless the other thread really ran and was refused.
  bool takenElsewhere = true;
  std::thread other([&] {
    std::vector<uint8_t> out;
    takenElsewhere = takeSpareData(1, &out);
  });
  other.join();
  EXPECT_FALSE(takenElsewhere);
  std::vector<uint8_t> out;
  EXPECT_TRUE(takeSpareData(1, &out));
}

enum class Release { kDelete, kReset };

void PrintTo(Release release, std::ostream* os) {
  *os << (release == Release::kDelete ? "AParcel_delete" : "AParcel_reset");
}

class SpareDataParcelTest : public testing::TestWithParam<Release> {};

TEST_P(SpareDataParcelTest, ALargeParcelLeavesItsAllocationAsTheSpare) {
  dropSpare();
  std::vector<uint8_t> bytes(kSpareDataMin * 2, 0x11);
  const uint8_t* storage = bytes.data();
  AParcel* parcel = AParcel_create();
  ASSERT_NE(nullptr, parcel);
  ASSERT_EQ(STATUS_OK, parcelAdoptData(parcel, &bytes));
  if (GetParam() == Release::kReset) {
    ASSERT_EQ(STATUS_OK, AParcel_reset(parcel));
    // Must be checked before the write below, which moves both size and position.
    EXPECT_EQ(0, AParcel_getDataSize(parcel));
    EXPECT_EQ(0, AParcel_getDataPosition(parcel));
    // The reset parcel is empty and usable.
    EXPECT_EQ(STATUS_OK, AParcel_writeInt32(parcel, 7));
    EXPECT_EQ(4, AParcel_getDataSize(parcel));
  }
  // After a reset this deletes a parcel holding just four bytes, which must not disturb the spare
  // left by the large body.
  AParcel_delete(parcel);
  std::vector<uint8_t> taken;
  ASSERT_TRUE(takeSpareData(kSpareDataMin, &taken));
  EXPECT_EQ(storage, taken.data());
}

TEST_P(SpareDataParcelTest, ALargeParcelWrittenHereLeavesNoSpare) {
  dropSpare();
  // The same size as the received body in the test above, so size alone cannot explain why no
  // spare is left here.
  std::vector<int8_t> bytes(kSpareDataMin * 2, 0x22);
  AParcel* parcel = AParcel_create();
  ASSERT_NE(nullptr, parcel);
  ASSERT_EQ(STATUS_OK,
            AParcel_writeByteArray(parcel, bytes.data(), static_cast<int32_t>(bytes.size())));
  if (GetParam() == Release::kReset) {
    ASSERT_EQ(STATUS_OK, AParcel_reset(parcel));
    EXPECT_EQ(0, AParcel_getDataSize(parcel));
  }
  AParcel_delete(parcel);
  std::vector<uint8_t> taken;
  EXPECT_FALSE(takeSpareData(0, &taken));
}

INSTANTIATE_TEST_SUITE_P(Releases, SpareDataParcelTest,
                         testing::Values(Release::kDelete, Release::kReset));

// Many threads that each made one large call and then idle keep no more than the budget
// together: each thread keeps its spare only while the total allows.
TEST(SpareDataTest, AllThreadsTogetherKeepNoMoreThanTheBudget) {
  // This thread's own spare must go first, or it would be part of `before`.
  dropSpare();
  const size_t before = binder_host::spareDataHeld();
  constexpr int kThreads = 24;
  std::mutex mutex;
  std::condition_variable done;
  int kept = 0;
  int finished = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread offers the largest allocation that can be kept. The test relies on 24 of these
      // exceeding the budget, so that at least one thread is refused.
      std::vector<uint8_t> data = withCapacity(kSpareDataLimit);
      keepSpareData(&data);
      std::vector<uint8_t> probe;
      // keepSpareData reports nothing, so taking the spare back is how a thread learns that it had
      // one.
      bool mine = takeSpareData(1, &probe);  // took it back: kept it until now
      if (mine) keepSpareData(&probe);
      std::unique_lock<std::mutex> lock(mutex);
      kept += mine ? 1 : 0;
      ++finished;
      done.notify_all();
      // The wait gives up the mutex but keeps the thread alive. A thread that ended here would
      // return its spare, and the total would be measured too low.
      done.wait(lock, [&] { return release; });  // idle, holding whatever it kept
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished == kThreads; });
    // These checks must not return early: leaving while the threads are still joinable would end
    // the process through std::terminate.
    EXPECT_LE(binder_host::spareDataHeld() - before, binder_host::kSpareDataBudget);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kThreads);
    release = true;
    // Workers and the main thread wait on one condition variable for different conditions, so
    // every waiter has to be woken.
    done.notify_all();
  }
  // Joined only after the lock's scope has closed, because each worker needs the mutex to return
  // from its wait.
  for (std::thread& thread : threads) thread.join();
  // Ended threads give theirs back.
  EXPECT_EQ(before, binder_host::spareDataHeld());
}

}  // namespace
