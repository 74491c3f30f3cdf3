// Transactions arriving from a transport (deliverIncoming): the calling identity, the same
// checks as a local call, hostile system requests, and forwarding through a proxy.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_connection.h"
#include "seam/binder_internal.h"
#include "test_binder.h"

namespace {

using binder_test::Tracker;

// The two peers differ in both fields, so an identity left over from the wrong caller shows up in
// the comparisons below.
constexpr binder_host::CallerIdentity kPeer{4242, 777};
constexpr binder_host::CallerIdentity kOtherPeer{1001, 888};

// Writes the three leading words and then the descriptor, the layout deliverIncoming expects ahead
// of the arguments for a class with a token. A failed ASSERT_EQ returns from this helper alone,
// and the calling test goes on.
void writeToken(AParcel* parcel, const std::string& descriptor) {
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel, static_cast<int32_t>(0x80000000u)));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel, -1));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel, 0x53595354));
  ASSERT_EQ(STATUS_OK, AParcel_writeString(parcel, descriptor.data(),
                                           static_cast<int32_t>(descriptor.size())));
}

class IncomingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tracker goes to the class as its creation argument and is later read back as user data,
    // so it has to outlive binder_; TearDown drops the reference while tracker_ still exists.
    binder_ = AIBinder_new(binder_test::fooClass(), &tracker_);
    in_ = AParcel_create();
    out_ = AParcel_create();
  }
  void TearDown() override {
    AParcel_delete(in_);
    AParcel_delete(out_);
    AIBinder_decStrong(binder_);
  }

  Tracker tracker_;
  AIBinder* binder_ = nullptr;
  AParcel* in_ = nullptr;
  AParcel* out_ = nullptr;
};

TEST_F(IncomingTest, CallingIdentityIsThePeersWhileServingAndRestoredAfter) {
  std::vector<std::pair<uid_t, pid_t>> seen;
  tracker_.serve = [&](AIBinder*, transaction_code_t code, const AParcel*,
                       AParcel*) -> binder_status_t {
    seen.emplace_back(AIBinder_getCallingUid(), AIBinder_getCallingPid());
    // Code 1 alone starts a nested call. That one arrives with code 2 and skips this branch, so
    // the recursion ends at depth two.
    if (code == 1) {
      // A nested incoming call from another peer, as a transport delivers a callback while
      // this thread waits for a reply.
      AParcel* nestedIn = AParcel_create();
      AParcel* nestedOut = AParcel_create();
      writeToken(nestedIn, "test.IFoo");
      EXPECT_EQ(STATUS_OK,
                binder_host::deliverIncoming(binder_, 2, nestedIn, nestedOut, 0, kOtherPeer));
      AParcel_delete(nestedIn);
      AParcel_delete(nestedOut);
      // Taken after the nested call returned: it must show kPeer again, which a plain reset to the
      // process's own identity would fail.
      seen.emplace_back(AIBinder_getCallingUid(), AIBinder_getCallingPid());
    }
    return STATUS_OK;
  };
  writeToken(in_, "test.IFoo");
  ASSERT_EQ(STATUS_OK, binder_host::deliverIncoming(binder_, 1, in_, out_, 0, kPeer));
  std::vector<std::pair<uid_t, pid_t>> expected = {
      {kPeer.uid, kPeer.pid}, {kOtherPeer.uid, kOtherPeer.pid}, {kPeer.uid, kPeer.pid}};
  EXPECT_EQ(expected, seen);
  EXPECT_EQ(getuid(), AIBinder_getCallingUid());
  EXPECT_EQ(getpid(), AIBinder_getCallingPid());
}

TEST_F(IncomingTest, IdentityIsRestoredWhenTheTransactionFails) {
  tracker_.serve = [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
    return STATUS_PERMISSION_DENIED;
  };
  writeToken(in_, "test.IFoo");
  EXPECT_EQ(STATUS_PERMISSION_DENIED,
            binder_host::deliverIncoming(binder_, 1, in_, out_, 0, kPeer));
  EXPECT_EQ(getuid(), AIBinder_getCallingUid());
}

TEST_F(IncomingTest, TheTokenIsCheckedBeforeOnTransact) {
  // Counts handler runs. It is reset per case, so the check against 0 or 1 proves that a refused
  // token stopped the request before the handler.
  int calls = 0;
  tracker_.serve = [&](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
    calls++;
    return STATUS_OK;
  };
  struct Case {
    const char* name;
    std::vector<int32_t> words;  // written before the descriptor
    std::string descriptor;
    binder_status_t expected;
  };
  // The bad rows are near misses: 0x53595355 is one more than the right header, test.IFoo2 merely
  // extends the right name, and the truncated row stops after one word. All three get the same
  // status.
  const Case cases[] = {
      {"well formed", {static_cast<int32_t>(0x80000000u), -1, 0x53595354}, "test.IFoo", STATUS_OK},
      {"wrong header",
       {static_cast<int32_t>(0x80000000u), -1, 0x53595355},
       "test.IFoo",
       STATUS_BAD_TYPE},
      {"wrong descriptor",
       {static_cast<int32_t>(0x80000000u), -1, 0x53595354},
       "test.IFoo2",
       STATUS_BAD_TYPE},
      {"truncated", {static_cast<int32_t>(0x80000000u)}, "", STATUS_BAD_TYPE},
  };
  for (const Case& c : cases) {
    calls = 0;
    AParcel* in = AParcel_create();
    for (int32_t w : c.words) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, w));
    // An empty descriptor stands for no string at all; writing it would still add a length and a
    // terminator to the truncated row.
    if (!c.descriptor.empty()) {
      ASSERT_EQ(STATUS_OK, AParcel_writeString(in, c.descriptor.data(),
                                               static_cast<int32_t>(c.descriptor.size())));
    }
    EXPECT_EQ(c.expected, binder_host::deliverIncoming(binder_, 5, in, out_, 0, kPeer)) << c.name;
    EXPECT_EQ(c.expected == STATUS_OK ? 1 : 0, calls) << c.name;
    AParcel_delete(in);
  }
}

// The descriptor of a token is compared unit for unit with its 16-bit terminator, straight from
// the bytes a peer sent.
TEST_F(IncomingTest, TheTokensDescriptorMustMatchUnitForUnitWithItsTerminator) {
  int calls = 0;
  tracker_.serve = [&](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
    calls++;
    return STATUS_OK;
  };
  // The three leading words, then a count and the given UTF-16 units (padded to 4 with zeros).
  auto token = [](int32_t count, const std::u16string& units) {
    // Built byte by byte instead of with AParcel_writeString, which would not produce a wrong
    // count or a missing terminator.
    std::vector<uint8_t> bytes;
    for (int32_t word : {static_cast<int32_t>(0x80000000u), -1, 0x53595354, count}) {
      // Unsigned, so the shifts bring in zeros. The lowest byte goes first: 0x53595354 becomes 54
      // 53 59 53.
      auto u = static_cast<uint32_t>(word);
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
    }
    // UTF-16 units go low byte first too, so 't' becomes 74 00.
    for (char16_t unit : units) {
      bytes.push_back(static_cast<uint8_t>(unit & 0xff));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return bytes;
  };
  const std::u16string name = u"test.IFoo";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    binder_status_t expected;
  };
  // The exact row holds 16 bytes of words plus ten units of 2 bytes, 36 in total. With test.IFo
  // just 16 bytes of units follow a count of 9, which needs 20 with its terminator. INT32_MAX
  // leaves no room in int32_t for the one added unit.
  const Case cases[] = {
      {"exact, with its terminator", token(9, name + u'\0'), STATUS_OK},
      {"terminator is not NUL", token(9, name + u'X'), STATUS_BAD_TYPE},
      {"data ends before the terminator", token(9, u"test.IFo"), STATUS_BAD_TYPE},
      {"count one short", token(8, name + u'\0'), STATUS_BAD_TYPE},
      {"count one long", token(10, name + u"\0\0"), STATUS_BAD_TYPE},
      {"same length, last unit differs", token(9, std::u16string(u"test.IFoa") + u'\0'),
       STATUS_BAD_TYPE},
      {"null descriptor", token(-1, u""), STATUS_BAD_TYPE},
      {"count beyond the data", token(INT32_MAX, name + u'\0'), STATUS_BAD_TYPE},
  };
  for (const Case& c : cases) {
    calls = 0;
    AParcel* in = AParcel_create();
    ASSERT_EQ(STATUS_OK, AParcel_unmarshal(in, c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(c.expected, binder_host::deliverIncoming(binder_, 5, in, out_, 0, kPeer)) << c.name;
    EXPECT_EQ(c.expected == STATUS_OK ? 1 : 0, calls) << c.name;
    AParcel_delete(in);
  }
}

// Each call spoils one argument and keeps the rest valid, so the status can be traced to that
// argument.
TEST_F(IncomingTest, NullArgumentsAndUnknownFlagsAreRefused) {
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, binder_host::deliverIncoming(nullptr, 1, in_, out_, 0, kPeer));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL,
            binder_host::deliverIncoming(binder_, 1, nullptr, out_, 0, kPeer));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL,
            binder_host::deliverIncoming(binder_, 1, in_, nullptr, 0, kPeer));
  EXPECT_EQ(STATUS_BAD_VALUE, binder_host::deliverIncoming(binder_, 1, in_, out_, 0x4, kPeer));
}

// Adds 100 so that a single run cannot be mistaken for the one creation the test expects in the
// same counter.
binder_status_t countingDump(AIBinder* binder, int, const char**, uint32_t) {
  static_cast<Tracker*>(AIBinder_getUserData(binder))->created += 100;
  return STATUS_OK;
}

// DUMP requests a peer might forge. The handler never runs, nothing is allocated for a count the
// data cannot hold, and no descriptor stays open.
TEST_F(IncomingTest, MalformedDumpRequestsAreRefused) {
  // Static, so the class is defined once per process; the dump callback is attached before the
  // class makes its first binder.
  static AIBinder_Class* clazz = [] {
    AIBinder_Class* c =
        AIBinder_Class_define("test.IDumpOnly", binder_test::trackerCreate,
                              binder_test::trackerDestroy, binder_test::trackerTransact);
    AIBinder_Class_setOnDump(c, countingDump);
    return c;
  }();
  Tracker tracker;
  AIBinder* binder = AIBinder_new(clazz, &tracker);
  int fds[2];
  // The write end travels as the dump descriptor. Whether a copy of it stayed open can then be
  // seen at the end from the read end.
  ASSERT_EQ(0, pipe(fds));
  struct Case {
    const char* name;
    bool withFd;
    std::vector<int32_t> words;  // after the descriptor
    binder_status_t expected;
  };
  // The words are a count, then the arguments. {1, -1} announces one argument whose string length
  // of -1 means null. The first row has a valid count of 0, so its descriptor alone causes the
  // refusal.
  const Case cases[] = {
      {"null descriptor", false, {0}, STATUS_UNEXPECTED_NULL},
      {"missing count", true, {}, STATUS_NOT_ENOUGH_DATA},
      {"negative count", true, {-1}, STATUS_BAD_VALUE},
      {"count beyond the data", true, {0x3fffffff}, STATUS_BAD_VALUE},
      {"null argument", true, {1, -1}, STATUS_UNEXPECTED_NULL},
  };
  for (const Case& c : cases) {
    AParcel* in = AParcel_create();
    if (c.withFd) {
      ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(in, fds[1]));
    } else {
      ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(in, -1));
    }
    for (int32_t word : c.words) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, word));
    EXPECT_EQ(c.expected, binder_host::deliverIncoming(binder, 0x5f444d50, in, out_, 0, kPeer))
        << c.name;
    AParcel_delete(in);
  }
  EXPECT_EQ(1, tracker.created);  // countingDump never ran
  // Every copy of the write end is closed: the pipe reads end-of-file.
  close(fds[1]);
  char b;
  // End-of-file comes once no write end is open. With a copy still held the read would block
  // instead of returning 0.
  EXPECT_EQ(0, read(fds[0], &b, 1));
  close(fds[0]);
  AIBinder_decStrong(binder);
}

// Forwarding works without a class on the proxy: the request goes straight on, with target, code
// and flags unchanged and no query for the descriptor, hence the single recorded call.
TEST(IncomingForwardTest, AProxyTargetForwardsToItsConnection) {
  auto connection = std::make_shared<binder_test::FakeConnection>("test.IFoo");
  connection->setHandler(
      [](binder_host::ObjectId, transaction_code_t, const AParcel&,
         AParcel* reply) -> binder_status_t { return AParcel_writeInt32(reply, 9); });
  AIBinder* proxy = binder_host::newProxy(connection, 3);
  AParcel* in = AParcel_create();
  AParcel* out = AParcel_create();
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 1));
  EXPECT_EQ(STATUS_OK, binder_host::deliverIncoming(proxy, 12, in, out, FLAG_ONEWAY, kPeer));
  auto calls = connection->calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(3u, calls[0].target);
  EXPECT_EQ(12u, calls[0].code);
  EXPECT_EQ(binder_flags_t{FLAG_ONEWAY}, calls[0].flags);
  EXPECT_EQ(4, AParcel_getDataSize(out));
  // The connection is still alive here; marking the proxy alone is enough to refuse the next
  // request.
  binder_host::markProxyDead(proxy);
  EXPECT_EQ(STATUS_DEAD_OBJECT, binder_host::deliverIncoming(proxy, 12, in, out, 0, kPeer));
  AParcel_delete(in);
  AParcel_delete(out);
  AIBinder_decStrong(proxy);
}

}  // namespace
