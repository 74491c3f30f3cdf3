// The frame format: golden bytes of the encoder, and a decoder that refuses every inconsistent
// header and object table.
#include "socket/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace binder_host {
namespace socket_transport {
namespace {

// Fills a FrameHeader, WireObject or region reference, encodes it into a fixed buffer and compares
// that buffer with bytes written out by hand, so a layout change made alike in encoder and decoder
// still fails. Two parameterized suites then feed the decoders: a case row is turned into bytes by
// the encoder and handed to decodeHeader or decodeObjects, and the exact FrameError is compared.
// This depends on the encoders writing invalid values unchanged, since the malformed input is
// built with them too. The tests share only constants, so they can run in any order.
TEST(FrameTest, HeaderHasTheDocumentedBytes) {
  FrameHeader header;
  header.type = FrameType::kTransaction;
  header.code = 0x5f504e47;
  header.flags = 0x10000001;
  header.dataSize = 0x30;
  header.objectCount = 2;
  header.fdCount = 1;
  // Eight different byte values make any swap visible: the lowest byte, 0x08, must come first and
  // 0x01 last. A value with repeated bytes could hide a wrong byte order or two swapped 32-bit
  // halves.
  header.target = 0x0102030405060708ULL;
  uint8_t bytes[kFrameHeaderSize];
  encodeHeader(header, bytes);
  const uint8_t expected[kFrameHeaderSize] = {
      0x01, 0x00, 0x00, 0x00,                          // type
      0x47, 0x4e, 0x50, 0x5f,                          // code
      0x01, 0x00, 0x00, 0x10,                          // flags
      0x30, 0x00, 0x00, 0x00,                          // data size
      0x02, 0x00, 0x00, 0x00,                          // objects
      0x01, 0x00, 0x00, 0x00,                          // descriptors
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // target
  };
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));

  // The comparison above covers only the encoder. Decoding the same bytes and checking field by
  // field shows that the decoder reads each value from the same place.
  FrameHeader back;
  ASSERT_EQ(FrameError::kNone, decodeHeader(bytes, sizeof(bytes), &back));
  EXPECT_EQ(back.type, header.type);
  EXPECT_EQ(back.code, header.code);
  EXPECT_EQ(back.flags, header.flags);
  EXPECT_EQ(back.dataSize, header.dataSize);
  EXPECT_EQ(back.objectCount, header.objectCount);
  EXPECT_EQ(back.fdCount, header.fdCount);
  EXPECT_EQ(back.target, header.target);
  // The body is the data plus one table entry per object: 48 + 2 * 16 = 80 bytes. The descriptor
  // count adds nothing to it.
  EXPECT_EQ(back.bodySize(), 0x30u + 2 * kWireObjectSize);
}

// An entry is 16 bytes, lowest byte first: a 32-bit offset, a 32-bit kind and a 64-bit id. The
// literal 0x02 also pins the number of kReceiverBinder, so renumbering the enum fails here.
TEST(FrameTest, ObjectEntryHasTheDocumentedBytes) {
  WireObject object;
  object.offset = 0x18;
  object.kind = ObjectKind::kReceiverBinder;
  object.id = 0x1122334455667788ULL;
  uint8_t bytes[kWireObjectSize];
  encodeObject(object, bytes);
  const uint8_t expected[kWireObjectSize] = {0x18, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                             0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));
}

TEST(FrameTest, SharedFrameHasTheDocumentedBytes) {
  // A reply of 1000012 bytes whose data the sender put at 0x12340 of the receiver's region, with
  // one object: header, region reference, object table.
  FrameHeader header;
  header.type = FrameType::kSharedReply;
  // 1000012 is 0x000f424c, hence the bytes 4c 42 0f 00 below.
  header.dataSize = 1000012;
  header.objectCount = 1;
  uint8_t bytes[kFrameHeaderSize + kRegionRefSize];
  encodeHeader(header, bytes);
  // The reference starts right behind the header. 0x12340 becomes 40 23 01 00, and the encoder has
  // to fill the four reserved bytes with zeros itself, because the buffer is not initialized.
  encodeRegionRef(0x12340, bytes + kFrameHeaderSize);
  const uint8_t expected[] = {
      0x09, 0x00, 0x00, 0x00,                          // type: shared reply
      0x00, 0x00, 0x00, 0x00,                          // status
      0x00, 0x00, 0x00, 0x00,                          // flags
      0x4c, 0x42, 0x0f, 0x00,                          // data size, in the region
      0x01, 0x00, 0x00, 0x00,                          // objects
      0x00, 0x00, 0x00, 0x00,                          // descriptors
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // target
      0x40, 0x23, 0x01, 0x00,                          // offset in the region
      0x00, 0x00, 0x00, 0x00,                          // reserved
  };
  // The expected array takes its length from its initializers, so this must hold before memcmp
  // reads sizeof(expected) bytes from the other buffer. ASSERT stops the test on a mismatch, where
  // EXPECT would go on and might read past the end.
  ASSERT_EQ(sizeof(expected), sizeof(bytes));
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));

  FrameHeader back;
  // The length passed covers header and reference together, so decodeHeader must accept a buffer
  // longer than one header.
  ASSERT_EQ(FrameError::kNone, decodeHeader(bytes, sizeof(bytes), &back));
  EXPECT_TRUE(back.sharedData());
  EXPECT_TRUE(back.isReply());
  // On the socket: the reference and the table, not the data.
  EXPECT_EQ(back.bodySize(), kRegionRefSize + kWireObjectSize);
  uint32_t offset = 0;
  EXPECT_TRUE(decodeRegionRef(bytes + kFrameHeaderSize, &offset));
  EXPECT_EQ(offset, 0x12340u);
  // This is the highest byte of the reserved word, which now reads 0x01000000. A decoder that
  // looked only at the low byte or low half of the word would miss it.
  bytes[kFrameHeaderSize + 7] = 1;
  EXPECT_FALSE(decodeRegionRef(bytes + kFrameHeaderSize, &offset));
}

TEST(FrameTest, ControlFramesOfRegionsHaveTheDocumentedBytes) {
  // A hello that hands over a receive region of 1 MiB - 8 KiB, and the return of offset 0x40.
  FrameHeader hello;
  hello.type = FrameType::kHello;
  hello.code = kProtocolVersion;
  hello.flags = 16;
  hello.fdCount = 1;
  // A hello carries the region size in target: 1048576 - 8192 = 1040384 = 0xfe000, which gives 00
  // e0 0f 00 and then four zero bytes.
  hello.target = 1048576 - 8192;
  // Only type and target are set. The expected zeros elsewhere rely on the default values of
  // FrameHeader.
  FrameHeader giveBack;
  giveBack.type = FrameType::kRegionReturn;
  giveBack.target = 0x40;
  uint8_t bytes[2][kFrameHeaderSize];
  encodeHeader(hello, bytes[0]);
  encodeHeader(giveBack, bytes[1]);
  const uint8_t expected[2][kFrameHeaderSize] = {
      {0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
       0x00, 0x00, 0x00, 0xe0, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  // The two rows lie next to each other in memory, so one comparison covers both frames.
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));
}

// Rows are filled by position, so the order of these fields must not change without changing the
// whole table. It follows the order on the wire, from type to target.
struct HeaderCase {
  const char* name;
  // The type is a plain integer so that a row can hold numbers outside the known types, such as 0
  // and 12.
  uint32_t type, code, flags, dataSize, objectCount, fdCount;
  // What this holds depends on the type: the region size for a hello or welcome with a descriptor,
  // the offset given back for a region return.
  uint64_t target;
  FrameError expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct. Streaming a null char pointer is undefined, hence the check.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class HeaderDecodeTest : public testing::TestWithParam<HeaderCase> {};

// Only the returned error is compared; the contents of out are left unchecked, also for accepted
// headers.
TEST_P(HeaderDecodeTest, Decodes) {
  const HeaderCase& c = GetParam();
  FrameHeader header;
  header.type = static_cast<FrameType>(c.type);
  header.code = c.code;
  header.flags = c.flags;
  header.dataSize = c.dataSize;
  header.objectCount = c.objectCount;
  header.fdCount = c.fdCount;
  header.target = c.target;
  uint8_t bytes[kFrameHeaderSize];
  encodeHeader(header, bytes);
  FrameHeader out;
  EXPECT_EQ(c.expected, decodeHeader(bytes, sizeof(bytes), &out)) << c.name;
}

// The numbers are written out rather than taken from FrameType, so a renumbered enumerator shows
// up as a failing case.
constexpr uint32_t kT = 1, kR = 2, kHello = 3, kWelcome = 4, kRelease = 5, kNew = 6, kLimit = 7;
constexpr uint32_t kST = 8, kSR = 9, kReturn = 10, kRefused = 11;
constexpr uint64_t kRegion = 1048576 - 8192;
constexpr FrameError kOk = FrameError::kNone;

// Limits are tested on both sides: kMaxDataSize passes, and one byte more gives kTooLarge. A count
// above its limit must yield kTooLarge, while a forbidden combination yields kBadField, as with 2
// descriptors for 1 object. That last rule does not bind a new channel, which is valid with 1
// descriptor and 0 objects. Its two-descriptor row therefore also announces 2 objects, leaving the
// descriptor count out of step only with the rule of exactly one. A return of 1ULL << 32 is the
// first value that no 32-bit offset can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDecodeTest,
    testing::Values(
        HeaderCase{"plain transaction", kT, 1, 0, 16, 0, 0, 5, kOk},
        HeaderCase{"largest data", kT, 1, 0x10000000, kMaxDataSize, 0, 0, 5, kOk},
        HeaderCase{"most objects and fds", kT, 1, 1, kMaxDataSize, kMaxObjects, kMaxFds, 5, kOk},
        HeaderCase{"reply with status", kR, static_cast<uint32_t>(-74), 0, 0, 0, 0, 0, kOk},
        HeaderCase{"hello", kHello, kProtocolVersion, 15, 0, 0, 0, 0, kOk},
        HeaderCase{"welcome", kWelcome, 0, 32, 0, 0, 0, 0, kOk},
        HeaderCase{"release", kRelease, 3, 1, 0, 0, 0, 9, kOk},
        HeaderCase{"new channel", kNew, 0, 0, 0, 0, 1, 0, kOk},
        HeaderCase{"channel limit", kLimit, 0, 16, 0, 0, 0, 0, kOk},
        HeaderCase{"type 0", 0, 0, 0, 0, 0, 0, 0, FrameError::kBadType},
        HeaderCase{"type 12", 12, 0, 0, 0, 0, 0, 0, FrameError::kBadType},
        HeaderCase{"channel refused", kRefused, 0, 0, 0, 0, 0, 0, kOk},
        HeaderCase{"channel refused with a count", kRefused, 1, 0, 0, 0, 0, 0,
                   FrameError::kBadField},
        HeaderCase{"channel refused with an fd", kRefused, 0, 0, 0, 0, 1, 0, FrameError::kBadField},
        HeaderCase{"shared transaction", kST, 1, 1, 1000012, 2, 1, 5, kOk},
        HeaderCase{"shared reply", kSR, 0, 0, kMaxDataSize, 0, 0, 0, kOk},
        HeaderCase{"region return", kReturn, 0, 0, 0, 0, 0, 0x40, kOk},
        HeaderCase{"hello with region", kHello, kProtocolVersion, 15, 0, 0, 1, kRegion, kOk},
        HeaderCase{"welcome with region", kWelcome, 0, 32, 0, 0, 1, kRegion, kOk},
        HeaderCase{"shared data too long", kST, 1, 0, kMaxDataSize + 1, 0, 0, 5,
                   FrameError::kTooLarge},
        HeaderCase{"shared reply with target", kSR, 0, 0, 64, 0, 0, 3, FrameError::kBadField},
        HeaderCase{"shared transaction flag", kST, 1, 0x2, 64, 0, 0, 5, FrameError::kBadField},
        HeaderCase{"return with code", kReturn, 1, 0, 0, 0, 0, 0x40, FrameError::kBadField},
        HeaderCase{"return with data", kReturn, 0, 0, 8, 0, 0, 0x40, FrameError::kBadField},
        HeaderCase{"return past 4 GiB", kReturn, 0, 0, 0, 0, 0, 1ULL << 32, FrameError::kBadField},
        HeaderCase{"hello with region of size 0", kHello, 1, 0, 0, 0, 1, 0, FrameError::kBadField},
        HeaderCase{"welcome with two fds", kWelcome, 0, 0, 0, 0, 2, kRegion, FrameError::kBadField},
        HeaderCase{"data one byte too long", kT, 1, 0, kMaxDataSize + 1, 0, 0, 5,
                   FrameError::kTooLarge},
        HeaderCase{"too many objects", kT, 1, 0, 0, kMaxObjects + 1, 0, 5, FrameError::kTooLarge},
        HeaderCase{"too many fds", kT, 1, 0, 0, kMaxObjects, kMaxFds + 1, 5, FrameError::kTooLarge},
        HeaderCase{"huge counts", kT, 1, 0, 0xffffffff, 0xffffffff, 0xffffffff, 5,
                   FrameError::kTooLarge},
        HeaderCase{"unknown transaction flag", kT, 1, 0x2, 0, 0, 0, 5, FrameError::kBadField},
        HeaderCase{"more fds than objects", kT, 1, 0, 48, 1, 2, 5, FrameError::kBadField},
        HeaderCase{"reply with flags", kR, 0, 1, 0, 0, 0, 0, FrameError::kBadField},
        HeaderCase{"reply with target", kR, 0, 0, 0, 0, 0, 3, FrameError::kBadField},
        HeaderCase{"new channel without fd", kNew, 0, 0, 0, 0, 0, 0, FrameError::kBadField},
        HeaderCase{"new channel with two fds", kNew, 0, 0, 0, 2, 2, 0, FrameError::kBadField},
        HeaderCase{"new channel with data", kNew, 0, 0, 4, 0, 1, 0, FrameError::kBadField},
        HeaderCase{"hello with data", kHello, 1, 0, 4, 0, 0, 0, FrameError::kBadField},
        HeaderCase{"hello with target", kHello, 1, 0, 0, 0, 0, 1, FrameError::kBadField},
        HeaderCase{"release with fd", kRelease, 1, 0, 0, 0, 1, 4, FrameError::kBadField},
        HeaderCase{"limit with code", kLimit, 1, 4, 0, 0, 0, 0, FrameError::kBadField}),
    [](const testing::TestParamInfo<HeaderCase>& caseInfo) {
      // GoogleTest accepts only letters, digits and underscores here and needs unique names. "type
      // 12" becomes "type_12"; two case names that differ only in punctuation would collide.
      std::string name = caseInfo.param.name;
      for (char& ch : name) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The buffer has its full size and starts with a valid type, so only the length argument tells the
// decoder that a byte is lacking. Which error it returns is left open.
TEST(FrameTest, ShortHeaderIsRefused) {
  uint8_t bytes[kFrameHeaderSize] = {1};
  FrameHeader out;
  EXPECT_NE(FrameError::kNone, decodeHeader(bytes, kFrameHeaderSize - 1, &out));
}

struct ObjectCase {
  const char* name;
  uint32_t dataSize;
  uint32_t fdCount;
  // For a descriptor entry the id is its position among the frame's descriptors, counted from 0;
  // for a binder entry 0 is refused.
  std::vector<WireObject> objects;
  FrameError expected;
};

void PrintTo(const ObjectCase& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class ObjectDecodeTest : public testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectDecodeTest, Decodes) {
  const ObjectCase& c = GetParam();
  FrameHeader header;
  // The table is judged against these three values. The object count comes from the list itself,
  // so table and header always agree on it here, while fdCount is free to disagree with the
  // entries.
  header.dataSize = c.dataSize;
  header.objectCount = static_cast<uint32_t>(c.objects.size());
  header.fdCount = c.fdCount;
  std::vector<uint8_t> table(c.objects.size() * kWireObjectSize);
  for (size_t i = 0; i < c.objects.size(); ++i) {
    encodeObject(c.objects[i], table.data() + i * kWireObjectSize);
  }
  std::vector<WireObject> out;
  // A mismatch ends the test here, before the loop below indexes out. After an expected refusal,
  // out is not looked at.
  ASSERT_EQ(c.expected, decodeObjects(table.data(), header, &out)) << c.name;
  if (c.expected == FrameError::kNone) {
    ASSERT_EQ(out.size(), c.objects.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].offset, c.objects[i].offset);
      EXPECT_EQ(out[i].kind, c.objects[i].kind);
      EXPECT_EQ(out[i].id, c.objects[i].id);
    }
  }
}

constexpr ObjectKind kMine = ObjectKind::kSenderBinder;
constexpr ObjectKind kYours = ObjectKind::kReceiverBinder;
constexpr ObjectKind kFd = ObjectKind::kFd;

// Each object takes 24 bytes of data at a multiple of 4, behind the end of the one before. In 24
// bytes, offset 0 just fits; in 40 bytes, offset 20 would end at 44 and is refused. Offset
// 0xfffffffc is aligned, but adding 24 in 32 bits wraps to 20, which would seem to fit, so the row
// catches a bounds check that overflows. Gaps are allowed: the first row leaves bytes 24 to 27
// between two objects. The last two rows expect errors other than kBadObject.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectDecodeTest,
    testing::Values(
        ObjectCase{"binder fd binder",
                   80,
                   1,
                   {{0, kMine, 7}, {28, kFd, 0}, {52, kYours, 1}},
                   FrameError::kNone},
        ObjectCase{"two fds", 48, 2, {{0, kFd, 0}, {24, kFd, 1}}, FrameError::kNone},
        ObjectCase{"object at the very end", 24, 0, {{0, kMine, 1}}, FrameError::kNone},
        ObjectCase{"unaligned offset", 40, 0, {{2, kMine, 1}}, FrameError::kBadObject},
        ObjectCase{"past the data", 40, 0, {{20, kMine, 1}}, FrameError::kBadObject},
        ObjectCase{"offset near 4 GiB", 40, 0, {{0xfffffffc, kMine, 1}}, FrameError::kBadObject},
        ObjectCase{"overlapping", 64, 0, {{0, kMine, 1}, {20, kMine, 2}}, FrameError::kBadObject},
        ObjectCase{"out of order", 64, 0, {{32, kMine, 1}, {0, kMine, 2}}, FrameError::kBadObject},
        ObjectCase{"binder id 0", 24, 0, {{0, kYours, 0}}, FrameError::kBadObject},
        ObjectCase{
            "fd numbered out of order", 48, 2, {{0, kFd, 1}, {24, kFd, 0}}, FrameError::kBadObject},
        ObjectCase{"fewer fd entries than fds",
                   48,
                   2,
                   {{0, kFd, 0}, {24, kMine, 3}},
                   FrameError::kBadField},
        ObjectCase{
            "unknown kind", 24, 0, {{0, static_cast<ObjectKind>(9), 1}}, FrameError::kBadType}),
    [](const testing::TestParamInfo<ObjectCase>& caseInfo) {
      std::string name = caseInfo.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
