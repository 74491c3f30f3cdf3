// Checks of received transaction buffers against hostile layouts, and the building of outgoing
// buffers from a parcel's bytes and its flat objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/transaction_buffer.h"

namespace binder_host::driver {
namespace {

// A received transaction laid out in a fake receive mapping: data, then the offsets array.
struct FakeMapping {
  // Addresses from at() and region() point into this vector, so a test that resizes it must do so
  // before asking for any address.
  std::vector<uint8_t> memory = std::vector<uint8_t>(4096);
  MappedRegion region() const { return {reinterpret_cast<uint64_t>(memory.data()), memory.size()}; }
  uint64_t at(size_t offset) const { return reinterpret_cast<uint64_t>(memory.data()) + offset; }

  void putFlat(size_t offset, const FlatObject& flat) {
    std::memcpy(memory.data() + offset, &flat, sizeof(flat));
  }
  // Data of `dataSize` bytes at 0, offsets at 2048.
  TransactionData transaction(size_t dataSize, const std::vector<uint64_t>& offsets) {
    // The entries may hold any hostile value, but the array itself must fit in the 2048 bytes
    // left, which is 256 entries. Data longer than 2048 bytes would run into it.
    std::memcpy(memory.data() + 2048, offsets.data(), offsets.size() * sizeof(uint64_t));
    TransactionData tr{};
    tr.dataSize = dataSize;
    tr.offsetsSize = offsets.size() * sizeof(uint64_t);
    tr.dataBuffer = at(0);
    tr.offsetsBuffer = at(2048);
    return tr;
  }
};

TEST(TransactionBufferTest, ASendersLabelIsReadOnlyInsideTheMappingUpToItsNul) {
  FakeMapping map;
  const size_t size = 3 * 4096;
  // Three pages leave room for the overlong label, and the resize comes before the first at()
  // because it may move the memory.
  map.memory.resize(size);
  const char label[] = "u:r:hal_camera_default:s0";
  std::memcpy(map.memory.data() + 3000, label, sizeof(label));
  std::memset(map.memory.data() + size - 8, 'x', 8);  // no NUL before the mapping ends
  std::memset(map.memory.data() + 4200, 'y', kMaxLabel + 8);
  map.memory[4200 + kMaxLabel + 8] = '\0';  // ends, but longer than any label
  // The "empty" row points at the good label's own NUL, so it shows that a label of no characters
  // counts as none. "Running off the mapping" starts at a valid address and fails only because the
  // 8 bytes left hold no NUL.
  struct Case {
    const char* what;
    uint64_t secctx;
    const char* expected;  // null: no label
  } cases[] = {
      {"inside", map.at(3000), label},
      {"absent", 0, nullptr},
      {"empty", map.at(3000 + sizeof(label) - 1), nullptr},
      {"before the mapping", map.at(0) - 16, nullptr},
      {"past the mapping", map.at(size), nullptr},
      {"running off the mapping", map.at(size - 8), nullptr},
      {"too long", map.at(4200), nullptr},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that a refusal clears the output instead of leaving
    // an old label behind.
    std::string read = "stale";
    EXPECT_EQ(receivedLabel(c.secctx, map.region(), &read), c.expected != nullptr) << c.what;
    EXPECT_EQ(read, c.expected != nullptr ? c.expected : "") << c.what;
  }
}

TEST(TransactionBufferTest, ReceivedBuffersMustLieInsideTheMapping) {
  FakeMapping map;
  const uint64_t base = map.at(0);
  // The edges matter most here. 4096 bytes from the base end exactly at the mapping's end and
  // pass, while 8 bytes at 4090 end at 4098 and fail. In "data size wraps" the size is 2^64 - 5,
  // so base + 8 plus the size wraps to base + 3, an address inside the mapping: a check that only
  // compared the computed end would accept it.
  struct Case {
    const char* what;
    uint64_t data, dataSize, offsets, offsetsSize;
    binder_status_t expected;
  } cases[] = {
      {"inside", base, 100, base + 2048, 16, STATUS_OK},
      {"empty", base, 0, base, 0, STATUS_OK},
      {"whole mapping", base, 4096, base, 0, STATUS_OK},
      {"data before the mapping", base - 8, 16, base, 0, STATUS_BAD_VALUE},
      {"data past the end", base + 4000, 200, base, 0, STATUS_BAD_VALUE},
      {"data size wraps", base + 8, ~0ull - 4, base, 0, STATUS_BAD_VALUE},
      {"offsets past the end", base, 16, base + 4090, 8, STATUS_BAD_VALUE},
      {"offsets not whole entries", base, 16, base + 2048, 12, STATUS_BAD_VALUE},
      {"offsets elsewhere", base, 16, 0x1000, 8, STATUS_BAD_VALUE},
  };
  for (const Case& c : cases) {
    TransactionData tr{};
    tr.dataBuffer = c.data;
    tr.dataSize = c.dataSize;
    tr.offsetsBuffer = c.offsets;
    tr.offsetsSize = c.offsetsSize;
    ReceivedBuffer buffer;
    EXPECT_EQ(locateReceived(tr, map.region(), &buffer), c.expected) << c.what;
  }
}

TEST(TransactionBufferTest, WellFormedObjectsAreDecodedInOrder) {
  FakeMapping map;
  // The handle fills bytes 8 to 32, the descriptor 36 to 60 and the binder 60 to 84. So gaps
  // between objects are fine, objects may touch, and 4-byte alignment is enough, since 36 and 60
  // are not multiples of 8.
  map.putFlat(8, FlatObject{kTypeHandle, kFlatAcceptsFds, 3, 0});
  map.putFlat(36, FlatObject{kTypeFd, 0, 9, 0});
  map.putFlat(60, FlatObject{kTypeBinder, kLocalNodeFlags, 0x1000, 0x2000});
  TransactionData tr = map.transaction(88, {8, 36, 60});
  ReceivedBuffer buffer;
  ASSERT_EQ(locateReceived(tr, map.region(), &buffer), STATUS_OK);
  std::vector<ReceivedObject> objects;
  ASSERT_EQ(decodeObjects(buffer, &objects), STATUS_OK);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].offset, 8u);
  EXPECT_EQ(objects[0].flat.type, kTypeHandle);
  EXPECT_EQ(objects[0].flat.value, 3u);
  EXPECT_EQ(objects[1].flat.type, kTypeFd);
  EXPECT_EQ(objects[2].flat.value, 0x1000u);
  EXPECT_EQ(objects[2].flat.cookie, 0x2000u);
  // Only the descriptor object counts: the handle's value 3 and the binder's pointer must not be
  // taken for descriptors.
  EXPECT_EQ(descriptorsIn(buffer), std::vector<int>{9});
}

TEST(TransactionBufferTest, HostileOffsetsAreRefused) {
  // The rows that keep the default type have a wrong offset; the rows that name a type use the
  // valid offset 0, so the type alone must cause the refusal. The huge offset is 2^64 - 4: it is a
  // multiple of 4, and adding the object's 24 bytes wraps to 20, which looks as if it were inside
  // the data.
  struct Case {
    const char* what;
    size_t dataSize;
    std::vector<uint64_t> offsets;
    uint32_t typeAt0 = kTypeHandle;
  } cases[] = {
      {"unaligned", 64, {2}},
      {"past the data", 64, {64}},
      {"object runs past the data", 64, {48}},
      {"huge offset", 64, {~0ull - 3}},
      {"overlapping", 96, {0, 16}},
      {"same object twice", 96, {0, 0}},
      {"descending", 96, {48, 0}},
      {"more offsets than objects fit", 48, {0, 24, 48}},
      {"weak binder", 64, {0}, kTypeWeakBinder},
      {"weak handle", 64, {0}, kTypeWeakHandle},
      {"scatter-gather pointer", 64, {0}, kTypePtr},
      {"descriptor array", 64, {0}, kTypeFdArray},
      {"no type at all", 64, {0}, 0x12345678},
  };
  for (const Case& c : cases) {
    FakeMapping map;
    map.putFlat(0, FlatObject{c.typeAt0, 0, 1, 0});
    // A second valid object at 48 makes both entries of the "descending" row good by themselves,
    // so only their order can be refused.
    map.putFlat(48, FlatObject{kTypeHandle, 0, 2, 0});
    TransactionData tr = map.transaction(c.dataSize, c.offsets);
    ReceivedBuffer buffer;
    // The offsets array lies properly inside the mapping in every row, so locating succeeds and
    // the refusal has to come from decodeObjects().
    ASSERT_EQ(locateReceived(tr, map.region(), &buffer), STATUS_OK) << c.what;
    std::vector<ReceivedObject> objects;
    EXPECT_EQ(decodeObjects(buffer, &objects), STATUS_BAD_VALUE) << c.what;
  }
}

TEST(TransactionBufferTest, DescriptorsOfARefusedBufferAreStillFound) {
  // The driver installed both descriptors before the buffer was refused for its third entry:
  // both must be found to be closed; a repeated or misplaced entry adds none.
  FakeMapping map;
  map.putFlat(0, FlatObject{kTypeFd, 0, 11, 0});
  map.putFlat(24, FlatObject{kTypeFd, 0, 12, 0});
  map.putFlat(48, FlatObject{kTypePtr, 0, 0, 0});
  // Three objects of 24 bytes fill the 72 bytes. The entry 24 comes a second time and 3 is
  // unaligned.
  TransactionData tr = map.transaction(72, {0, 24, 48, 24, 3});
  ReceivedBuffer buffer;
  ASSERT_EQ(locateReceived(tr, map.region(), &buffer), STATUS_OK);
  std::vector<ReceivedObject> objects;
  EXPECT_EQ(decodeObjects(buffer, &objects), STATUS_BAD_VALUE);
  // Each number appears once, because closing 12 twice could close an unrelated descriptor that
  // was given the same number in between.
  EXPECT_EQ(descriptorsIn(buffer), (std::vector<int>{11, 12}));
}

TEST(TransactionBufferTest, OutgoingObjectsReplaceTheirPlaceholders) {
  // 56 bytes are 4 of filler, an object of 24, 4 more of filler and another object of 24. The 0xaa
  // filler shows which bytes were replaced and which were kept.
  std::vector<uint8_t> data(56, 0xaa);
  std::vector<OutgoingObject> objects = {
      {4, FlatObject{kTypeBinder, kLocalNodeFlags, 0x1122334455667788ull, 0x99}},
      {32, FlatObject{kTypeFd, 0, 7, 0}},
  };
  std::vector<uint8_t> out;
  std::vector<uint64_t> offsets;
  ASSERT_EQ(buildOutgoing(data, objects, 1024, &out, &offsets), STATUS_OK);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{4, 32}));
  // An object is written as type, flags, value and cookie in 4, 4, 8 and 8 bytes, lowest byte
  // first. The descriptor's unused cookie must come out as zeros, with no filler showing through.
  const std::vector<uint8_t> expected = {
      0xaa, 0xaa, 0xaa, 0xaa,                          // bytes before the object stay
      0x85, 0x2a, 0x62, 0x73, 0x7f, 0x01, 0x00, 0x00,  // BINDER, flags 0x17f
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // node pointer
      0x99, 0,    0,    0,    0,    0,    0,    0,     // cookie
      0xaa, 0xaa, 0xaa, 0xaa,                          //
      0x85, 0x2a, 0x64, 0x66, 0,    0,    0,    0,     // FD
      7,    0,    0,    0,    0,    0,    0,    0,     // the descriptor
      0,    0,    0,    0,    0,    0,    0,    0,     //
  };
  EXPECT_EQ(out, expected);
}

// A bad layout and an excess of size give different statuses. An object at 48 would end at 72 in
// 64 bytes of data, and one at 20 would begin inside the object that ends at 24. In "fits exactly"
// the two offsets take another 16 bytes, yet a limit of 64 is enough, so the limit covers the data
// and not the offsets array.
TEST(TransactionBufferTest, OutgoingLayoutsThatCannotBeSentAreRefused) {
  struct Case {
    const char* what;
    size_t dataSize;
    std::vector<size_t> offsets;
    size_t limit;
    binder_status_t expected;
  } cases[] = {
      {"unaligned", 64, {2}, 1024, STATUS_BAD_VALUE},
      {"past the end", 64, {48}, 1024, STATUS_BAD_VALUE},
      {"overlapping", 64, {0, 20}, 1024, STATUS_BAD_VALUE},
      {"data too large", 64, {}, 63, STATUS_FAILED_TRANSACTION},
      {"fits exactly", 64, {0, 24}, 64, STATUS_OK},
  };
  for (const Case& c : cases) {
    std::vector<OutgoingObject> objects;
    // Every object is the same plain descriptor, so a row can differ only by its layout or limit.
    // The number 1 is just a value here, as nothing is sent.
    for (size_t offset : c.offsets) objects.push_back({offset, FlatObject{kTypeFd, 0, 1, 0}});
    std::vector<uint8_t> out;
    std::vector<uint64_t> offsets;
    EXPECT_EQ(buildOutgoing(std::vector<uint8_t>(c.dataSize), objects, c.limit, &out, &offsets),
              c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace binder_host::driver
