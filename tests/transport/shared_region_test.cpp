// The shared memory of large frames: the receive region this side makes, the checks on a peer's
// region before it is mapped, the places handed out in it, and a parcel that reads a region
// while the peer keeps writing it.
#include <android/binder_parcel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "seam/parcel_internal.h"
#include "socket/receive_region.h"
#include "socket/region_view.h"
#include "socket/return_ring.h"
#include "socket/send_region.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Sizes below are multiples of the page size the system reports, so the cases mean the same on 4
// KiB and 16 KiB pages.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

TEST(ReceiveRegionTest, IsSealedAndBoundsEveryView) {
  std::shared_ptr<ReceiveRegion> region = ReceiveRegion::create();
  ASSERT_NE(region, nullptr);
  ASSERT_GE(region->fd(), 0);
  EXPECT_EQ(region->size(), kRegionSize);
  // The result is masked before comparing, so further seals would not fail the test. F_SEAL_SEAL
  // counts too: once it is set, a peer holding the descriptor can add no seals of its own.
  int seals = fcntl(region->fd(), F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  // Reading a mapping beyond the end of a file that has shrunk raises SIGBUS, so the kernel itself
  // has to refuse the truncation.
  EXPECT_NE(ftruncate(region->fd(), 4096), 0) << "the peer must not be able to shrink it";

  struct Case {
    uint64_t offset, length;
    bool inside;
  };
  // Views lie in the places for data, before the return area.
  const Case cases[] = {
      {0, kRegionDataSize, true},      {kRegionDataSize, 0, true},  {kRegionDataSize - 1, 1, true},
      {kRegionDataSize - 1, 2, false}, {kRegionDataSize, 1, false}, {kRegionDataSize + 1, 0, false},
      {1, kRegionDataSize, false},     {0, kRegionSize, false},     {UINT64_MAX, 2, false},
      {8, UINT64_MAX - 4, false},
  };
  // The last two cases are there for overflow: UINT64_MAX + 2 wraps to 1 and 8 + (UINT64_MAX - 4)
  // wraps to 3, so a check that added first and compared afterwards would let both through. An
  // empty view may start exactly at kRegionDataSize, but not one byte later.
  for (const Case& c : cases) {
    EXPECT_EQ(region->at(c.offset, c.length) != nullptr, c.inside) << c.offset << " + " << c.length;
  }
  region->closeFd();
  EXPECT_EQ(region->fd(), -1);
  EXPECT_NE(region->at(0, 1), nullptr) << "the mapping outlives the descriptor";
}

// A memfd as a peer might send it.
int peerMemfd(size_t size, int seals) {
  // MFD_ALLOW_SEALING is needed for F_ADD_SEALS to work at all; a memfd made otherwise starts out
  // with F_SEAL_SEAL. The caller owns the descriptor and closes it.
  int fd = memfd_create("peer-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // The size is set before the seals, because a file sealed with F_SEAL_GROW could no longer be
  // grown from its initial zero bytes.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      (seals != 0 && fcntl(fd, F_ADD_SEALS, seals) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SendRegionTest, RefusesRegionsThatCouldHurtTheWriter) {
  // `make` is a function so that a descriptor exists only while its own case runs. `announced` is
  // the size the peer claims, which may differ from the size of the file.
  struct Case {
    const char* name;
    std::function<int()> make;
    uint64_t announced;
    bool accepted;
  };
  // The announced size is what has to fit the rules, and the file must cover it. A full-sized file
  // announced as two pages is accepted, while a file of one page announced as two is refused. In
  // the case of a region too large, the file does cover the announcement, so the upper limit is
  // what refuses it.
  const Case cases[] = {
      {"our own kind of region", [] { return peerMemfd(kRegionSize, F_SEAL_SHRINK); }, kRegionSize,
       true},
      {"announced smaller than it is", [] { return peerMemfd(kRegionSize, F_SEAL_SHRINK); },
       2 * kPage, true},
      {"no room beside the return area", [] { return peerMemfd(kPage, F_SEAL_SHRINK); }, kPage,
       false},
      {"not sealed against shrinking", [] { return peerMemfd(kRegionSize, F_SEAL_GROW); },
       kRegionSize, false},
      {"no seals possible", [] { return memfd_create("unsealable", MFD_CLOEXEC); }, kRegionSize,
       false},
      {"smaller than announced", [] { return peerMemfd(kPage, F_SEAL_SHRINK); }, 2 * kPage, false},
      {"larger than a region may be", [] { return peerMemfd(2 * kRegionSize, F_SEAL_SHRINK); },
       kRegionSize + kPage, false},
      {"size not a whole page", [] { return peerMemfd(kRegionSize, F_SEAL_SHRINK); }, 1000, false},
      {"sealed against writing", [] { return peerMemfd(2 * kPage, F_SEAL_SHRINK | F_SEAL_WRITE); },
       2 * kPage, false},
      {"not a memfd",
       [] {
         // A pipe is a valid descriptor without seals or a size to map. Its write end is closed
         // here, so the read end is the one descriptor left for the loop to close.
         int pipeFds[2];
         if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
         close(pipeFds[1]);
         return pipeFds[0];
       },
       2 * kPage, false},
  };
  for (const Case& c : cases) {
    int fd = c.make();
    ASSERT_GE(fd, 0) << c.name;
    // Starts empty so that a refusal which gives no reason is caught by the EXPECT_STRNE below.
    const char* problem = "";
    std::shared_ptr<SendRegion> region = SendRegion::adopt(fd, c.announced, &problem);
    EXPECT_EQ(region != nullptr, c.accepted) << c.name << ": " << problem;
    if (!c.accepted) {
      EXPECT_STRNE(problem, "") << c.name;
    }
    // The descriptor stays the test's own whether or not adopt() accepted it; an adopted region
    // lives on through its mapping.
    close(fd);
  }
}

TEST(SendRegionTest, WhatTheWriterPutsIsWhatTheReaderSees) {
  std::shared_ptr<ReceiveRegion> receive = ReceiveRegion::create();
  ASSERT_NE(receive, nullptr);
  const char* problem = "";
  // Both objects map the same memfd, one to write and one to read, so an offset handed out by the
  // writer names the same bytes for the reader.
  std::shared_ptr<SendRegion> send = SendRegion::adopt(receive->fd(), kRegionSize, &problem);
  ASSERT_NE(send, nullptr) << problem;
  // Closed before anything is written, to show that the two mappings need no descriptor to keep
  // sharing memory.
  receive->closeFd();
  uint32_t offset = 0;
  uint8_t* at = nullptr;
  ASSERT_TRUE(send->allocate(5, &offset, &at));
  std::memcpy(at, "hello", 5);
  const uint8_t* seen = receive->at(offset, 5);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(0, std::memcmp(seen, "hello", 5));
}

// Gives each test a fresh, empty region of full size, so the offsets the tests expect can be
// worked out from zero.
class PlacesTest : public testing::Test {
 protected:
  void SetUp() override {
    int fd = peerMemfd(kRegionSize, F_SEAL_SHRINK);
    ASSERT_GE(fd, 0);
    const char* problem = "";
    region_ = SendRegion::adopt(fd, kRegionSize, &problem);
    close(fd);
    ASSERT_NE(region_, nullptr) << problem;
  }
  // Takes a place and fails the test if there is none. The offset starts at UINT32_MAX so that a
  // refusal leaving it untouched is not mistaken for place 0. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  uint32_t place(size_t length) {
    uint32_t offset = UINT32_MAX;
    uint8_t* at = nullptr;
    EXPECT_TRUE(region_->allocate(length, &offset, &at)) << length;
    return offset;
  }
  // On success the place really is taken and its offset is dropped, so a call that returns true
  // uses up room for the rest of the test.
  bool fits(size_t length) {
    uint32_t offset = 0;
    uint8_t* at = nullptr;
    return region_->allocate(length, &offset, &at);
  }
  std::shared_ptr<SendRegion> region_;
};

TEST_F(PlacesTest, ArePackedAlignedAndReusedFromTheStart) {
  EXPECT_EQ(place(100), 0u);
  EXPECT_EQ(place(1), 128u);  // 100 rounded up to the alignment of 64
  uint32_t third = place(64);
  // The three places now cover 0 to 127, 128 to 191 and 192 to 255. Releasing 128 leaves a hole of
  // 64 bytes, which the next request for 64 fills exactly, so the first free byte after them is
  // 256.
  EXPECT_EQ(third, 192u);
  EXPECT_TRUE(region_->release(128));
  EXPECT_EQ(place(64), 128u) << "the hole is used first";
  EXPECT_EQ(region_->slicesInUse(), 3u);
  // A steady stream of calls keeps using the same place: memory does not grow with calls.
  for (int i = 0; i < 10000; ++i) {
    // 400000 bytes do not fit before 256, and each round releases what it took, so the answer has
    // to be 256 every time.
    uint32_t offset = place(400000);
    ASSERT_EQ(offset, 256u);
    ASSERT_TRUE(region_->release(offset));
  }
}

TEST_F(PlacesTest, AreBoundedByTheRegionAndTheirNumber) {
  EXPECT_FALSE(fits(0));
  EXPECT_FALSE(fits(kRegionDataSize + 1)) << "the return area is no place for data";
  EXPECT_EQ(place(kRegionDataSize), 0u);
  EXPECT_FALSE(fits(1)) << "a peer that holds the whole region leaves no room";
  EXPECT_TRUE(region_->release(0));
  // Each 8 bytes take a full 64, so the places start at 0, 64, 128 and so on; that is why 64 is a
  // valid place to release below.
  for (size_t i = 0; i < SendRegion::kMaxSlices; ++i) place(8);
  EXPECT_FALSE(fits(8)) << "at most kMaxSlices places are held";
  EXPECT_TRUE(region_->release(64));
  EXPECT_TRUE(fits(8));
}

TEST_F(PlacesTest, ReturnsOfPlacesNeverGivenAreRefused) {
  // The region is empty, so this place starts at 0 and takes 1024 bytes, 1000 rounded up. Offset
  // 64 then lies inside it and 4096 beyond it.
  uint32_t offset = place(1000);
  EXPECT_FALSE(region_->release(offset + 64)) << "not the start of a place";
  EXPECT_FALSE(region_->release(4096)) << "never handed out";
  EXPECT_TRUE(region_->release(offset));
  EXPECT_FALSE(region_->release(offset)) << "returned twice";
}

// Two sides of a session in one process: each has its receive region and the other's mapped
// writable, and learns of returned places from its own region's return area.
struct TwoSides {
  // The wiring is crossed: A writes frames through intoB, and B reports them read by writing into
  // ownA through intoA. So intoB has to look for its returns in ownA, and intoA in ownB.
  TwoSides() {
    ownA = ReceiveRegion::create();
    ownB = ReceiveRegion::create();
    const char* problem = "";
    intoB = SendRegion::adopt(ownB->fd(), kRegionSize, &problem);
    intoA = SendRegion::adopt(ownA->fd(), kRegionSize, &problem);
    intoB->readReturnsFrom(ownA);
    intoA->readReturnsFrom(ownB);
  }
  std::shared_ptr<ReceiveRegion> ownA, ownB;
  std::shared_ptr<SendRegion> intoA, intoB;
};

TEST(ReturnAreaTest, PlacesComeBackWithoutAFrame) {
  TwoSides sides;
  ASSERT_NE(sides.intoB, nullptr);
  ASSERT_NE(sides.intoA, nullptr);
  uint32_t first = 0;
  uint32_t second = 0;
  uint8_t* at = nullptr;
  // A fills B's region with one frame, so the next finds no room...
  ASSERT_TRUE(sides.intoB->allocate(kRegionDataSize, &first, &at));
  EXPECT_FALSE(sides.intoB->allocate(64, &second, &at));
  // ...until B, done reading, gives the place back through A's region.
  sides.intoA->giveBack(first);
  // Nothing but giveBack() ran since the refusal, so allocate() itself must collect the returned
  // places from the return area.
  ASSERT_TRUE(sides.intoB->allocate(64, &second, &at));
  EXPECT_EQ(second, first);
  EXPECT_FALSE(sides.intoB->broken());
  // Many calls later the ring has wrapped many times; nothing grows.
  for (uint32_t i = 0; i < 10 * kReturnSlots; ++i) {
    // One place is given back and collected per round, so the ring never holds more than one
    // unread entry while its count runs to ten times the number of slots.
    sides.intoA->giveBack(second);
    ASSERT_TRUE(sides.intoB->allocate(64, &second, &at)) << i;
    ASSERT_EQ(second, first);
  }
  EXPECT_EQ(sides.intoB->slicesInUse(), 1u);
}

TEST(ReturnAreaTest, AReturnAreaThePeerBrokeEndsTheRegion) {
  struct Case {
    const char* name;
    std::function<void(uint8_t* area, uint32_t place)> breakIt;
  };
  const Case cases[] = {
      {"a place never handed out",
       [](uint8_t* area, uint32_t) {
         // As written here, the area begins with a 32-bit count of returns, and the entries follow
         // from byte 64, four bytes each. The one place handed out starts at 0, so 4096 names
         // nothing.
         uint32_t entry = 4096;
         std::memcpy(area + 64, &entry, 4);
         uint32_t count = 1;
         std::memcpy(area, &count, 4);
       }},
      {"the same place twice",
       [](uint8_t* area, uint32_t place) {
         // The first entry is a valid return; the second names a place that is free again by then,
         // so it has to be refused like a double release.
         std::memcpy(area + 64, &place, 4);
         std::memcpy(area + 68, &place, 4);
         uint32_t count = 2;
         std::memcpy(area, &count, 4);
       }},
      {"a count beyond the ring",
       [](uint8_t* area, uint32_t) {
         // A count one above the number of slots claims more unread returns than the ring can
         // hold, so at least one entry would have been overwritten.
         uint32_t count = kReturnSlots + 1;
         std::memcpy(area, &count, 4);
       }},
  };
  for (const Case& c : cases) {
    // A misbehaving B writes A's region (it holds the memfd) directly.
    std::shared_ptr<ReceiveRegion> ownA = ReceiveRegion::create();
    ASSERT_NE(ownA, nullptr);
    void* writable = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, ownA->fd(), 0);
    ASSERT_NE(writable, MAP_FAILED);
    int fd = peerMemfd(kRegionSize, F_SEAL_SHRINK);
    const char* problem = "";
    std::shared_ptr<SendRegion> intoB = SendRegion::adopt(fd, kRegionSize, &problem);
    close(fd);
    ASSERT_NE(intoB, nullptr);
    intoB->readReturnsFrom(ownA);
    uint32_t place = 0;
    uint8_t* at = nullptr;
    ASSERT_TRUE(intoB->allocate(100, &place, &at)) << c.name;
    c.breakIt(static_cast<uint8_t*>(writable) + kRegionDataSize, place);
    // The region has ample room for another 100 bytes, so a refusal here can only come from the
    // return area.
    EXPECT_FALSE(intoB->allocate(100, &place, &at)) << c.name;
    EXPECT_TRUE(intoB->broken()) << c.name;
    munmap(writable, kRegionSize);
  }
}

// Records the returns a view makes.
struct Returns : RegionReturns {
  void returnRegion(uint32_t offset) override { returned.push_back(offset); }
  std::vector<uint32_t> returned;
};

TEST(RegionViewTest, HandsItsPlaceBackWhenTheParcelGoes) {
  std::shared_ptr<ReceiveRegion> region = ReceiveRegion::create();
  ASSERT_NE(region, nullptr);
  auto returns = std::make_shared<Returns>();
  // Starts true so that the refusal below has to clear it: a range outside the data must be told
  // apart from a lack of memory.
  bool outOfMemory = true;
  EXPECT_EQ(nullptr, makeRegionView(region, kRegionDataSize - 4, 8, returns, &outOfMemory))
      << "past the end";
  EXPECT_FALSE(outOfMemory);
  EXPECT_TRUE(returns->returned.empty());

  AParcel* parcel = AParcel_create();
  ASSERT_EQ(STATUS_OK,
            parcelAdoptView(parcel, makeRegionView(region, 4096, 64, returns, &outOfMemory)));
  EXPECT_EQ(AParcel_getDataSize(parcel), 64);
  EXPECT_TRUE(returns->returned.empty());
  // A write copies the bytes into the parcel's own data and lets the place go at once.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel, 8));
  // Overwrites bytes 8 to 11 within the 64, so the size stays the same. Shared memory must not be
  // changed by a write to the parcel, hence the copy.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel, 7));
  EXPECT_EQ(returns->returned, std::vector<uint32_t>{4096});
  EXPECT_EQ(AParcel_getDataSize(parcel), 64);
  AParcel_delete(parcel);

  parcel = AParcel_create();
  ASSERT_EQ(STATUS_OK,
            parcelAdoptView(parcel, makeRegionView(region, 0, 32, returns, &outOfMemory)));
  AParcel_delete(parcel);
  // The list holds 4096 once, so deleting the first parcel did not return its place a second time
  // after the write had already done so.
  EXPECT_EQ(returns->returned, (std::vector<uint32_t>{4096, 0}));

  // A view whose session is gone just lets go.
  std::weak_ptr<RegionReturns> gone;
  {
    // Destroyed at the end of the block, which leaves `gone` expired before the view is made;
    // deleting the parcel then has nobody to tell.
    auto shortLived = std::make_shared<Returns>();
    gone = shortLived;
  }
  parcel = AParcel_create();
  ASSERT_EQ(STATUS_OK, parcelAdoptView(parcel, makeRegionView(region, 0, 32, gone, &outOfMemory)));
  AParcel_delete(parcel);
}

// The peer writes a region while this side's parcel reads it: every read takes its element out
// once and checks it there, so whatever the bytes do, no read leaves the data, no length read
// once is used again after the bytes changed, and every read ends with a status.
TEST(RegionViewTest, ReadsSurviveAWriterChangingTheBytes) {
  std::shared_ptr<ReceiveRegion> receive = ReceiveRegion::create();
  ASSERT_NE(receive, nullptr);
  const char* problem = "";
  std::shared_ptr<SendRegion> send = SendRegion::adopt(receive->fd(), kRegionSize, &problem);
  ASSERT_NE(send, nullptr) << problem;

  // A well-formed parcel of strings, arrays and scalars, as a sender would write it.
  AParcel* model = AParcel_create();
  // Record i holds a string of 7 * i letters, i integers, 100 * i bytes and one 64-bit number.
  // Record 0 is thus all empty, and record 15 has 105 letters, 15 integers and 1500 bytes.
  for (int i = 0; i < 16; ++i) {
    std::string text(static_cast<size_t>(i) * 7, 'a' + static_cast<char>(i));
    AParcel_writeString(model, text.c_str(), static_cast<int32_t>(text.size()));
    std::vector<int32_t> numbers(static_cast<size_t>(i), i);
    AParcel_writeInt32Array(model, numbers.data(), static_cast<int32_t>(numbers.size()));
    std::vector<int8_t> bytes(static_cast<size_t>(i) * 100, 1);
    AParcel_writeByteArray(model, bytes.data(), static_cast<int32_t>(bytes.size()));
    AParcel_writeInt64(model, i);
  }
  const std::vector<uint8_t> image = parcelData(model);
  AParcel_delete(model);
  uint32_t offset = 0;
  uint8_t* at = nullptr;
  ASSERT_TRUE(send->allocate(image.size(), &offset, &at));
  std::memcpy(at, image.data(), image.size());

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::mt19937 random(1);
    // Volatile makes the compiler carry out each store, so the changes really reach the memory
    // being read.
    volatile uint8_t* bytes = at;
    while (!stop.load(std::memory_order_relaxed)) {
      size_t i = random() % image.size();
      switch (random() % 4) {
        case 0:
          bytes[i] = static_cast<uint8_t>(random());
          break;
        case 1:
          bytes[i] = 0xff;  // lengths of -1 and huge counts
          break;
        case 2:
          // As the top byte of a little-endian length this gives a huge positive count, such as
          // 0x7f000000 = 2130706432, which a check for negative lengths alone would miss.
          bytes[i] = 0x7f;
          break;
        default:
          bytes[i] = image[i];  // back to a well-formed value
      }
    }
  });

  auto returns = std::make_shared<Returns>();
  // The three allocators size the output to the length the parcel passes and refuse a negative
  // one, which stands for null; the read then ends with an error status. A length left unchecked
  // by the parcel would show up here as a huge allocation.
  auto stringAllocator = [](void* data, int32_t length, char** buffer) {
    auto* out = static_cast<std::string*>(data);
    if (length < 0) return false;
    out->resize(static_cast<size_t>(length));
    *buffer = out->data();
    return true;
  };
  auto intAllocator = [](void* data, int32_t length, int32_t** buffer) {
    auto* out = static_cast<std::vector<int32_t>*>(data);
    if (length < 0) return false;
    out->resize(static_cast<size_t>(length));
    *buffer = out->data();
    return true;
  };
  auto byteAllocator = [](void* data, int32_t length, int8_t** buffer) {
    auto* out = static_cast<std::vector<int8_t>*>(data);
    if (length < 0) return false;
    out->resize(static_cast<size_t>(length));
    *buffer = out->data();
    return true;
  };
  size_t fullReads = 0;
  // Each round views the same place anew. The returns are merely recorded and not released in
  // `send`, so the place stays taken while the writer works on it.
  for (int round = 0; round < 20000; ++round) {
    AParcel* parcel = AParcel_create();
    bool outOfMemory = false;
    ASSERT_EQ(STATUS_OK, parcelAdoptView(parcel, makeRegionView(receive, offset, image.size(),
                                                                returns, &outOfMemory)));
    binder_status_t status = STATUS_OK;
    // Reading stops at the first error, since the position of the next element is then unknown. An
    // error is an accepted outcome of a round.
    for (int i = 0; i < 16 && status == STATUS_OK; ++i) {
      std::string text;
      std::vector<int32_t> numbers;
      std::vector<int8_t> bytes;
      int64_t value = 0;
      status = AParcel_readString(parcel, &text, stringAllocator);
      if (status == STATUS_OK) status = AParcel_readInt32Array(parcel, &numbers, intAllocator);
      if (status == STATUS_OK) status = AParcel_readByteArray(parcel, &bytes, byteAllocator);
      if (status == STATUS_OK) status = AParcel_readInt64(parcel, &value);
      // What was read fits the data, whatever the writer did.
      ASSERT_LE(text.size() + numbers.size() * 4 + bytes.size(), image.size());
    }
    // Counted and reported but not checked, because how many rounds find the bytes well-formed
    // depends on how the two threads interleave.
    if (status == STATUS_OK) ++fullReads;
    AParcel_delete(parcel);
  }
  // Must come before join(), as the writer loops until it sees the flag.
  stop = true;
  writer.join();
  // One return per round, whether its reads succeeded or broke off early.
  EXPECT_EQ(returns->returned.size(), 20000u);
  RecordProperty("full_reads", static_cast<int>(fullReads));
}

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
