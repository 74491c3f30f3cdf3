// Transactions on local binders: the request token, argument checks, system codes and the
// dispatch to onTransact.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_binder.h"

namespace {

using binder_test::Tracker;

// Copies the whole parcel from offset 0, whatever its current position, and leaves that position
// alone.
std::vector<uint8_t> bytesOf(const AParcel* parcel) {
  std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel)));
  EXPECT_EQ(STATUS_OK, AParcel_marshal(parcel, bytes.data(), 0, bytes.size()));
  return bytes;
}

// The length counts the terminator: for "test.IFoo" it is 10, the string is sized to 9, and the
// terminator lands in the slot std::string keeps behind its text. A length below 1 leaves no room
// for a terminator and is refused, which makes the read fail.
bool stringAllocator(void* stringData, int32_t length, char** buffer) {
  if (length < 1) return false;
  auto* str = static_cast<std::string*>(stringData);
  str->resize(static_cast<size_t>(length) - 1);
  *buffer = &(*str)[0];
  return true;
}

// Returns whatever arrived even if the read failed; the failure is recorded and the test goes on.
std::string readString(const AParcel* parcel) {
  std::string value;
  EXPECT_EQ(STATUS_OK, AParcel_readString(parcel, &value, stringAllocator));
  return value;
}

// Passes the length explicitly. It returns void because ASSERT needs that, and a failure ends this
// helper but not the test that called it.
void writeString(AParcel* parcel, const std::string& value) {
  ASSERT_EQ(STATUS_OK,
            AParcel_writeString(parcel, value.data(), static_cast<int32_t>(value.size())));
}

// Two local binders of different classes. The first answers calls through a handler that returns
// the request's integer plus one; the second serves to prepare requests that don't belong to the
// first. Tests may replace the handler before they send anything.
class LocalTransactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binder_ = AIBinder_new(binder_test::fooClass(), &tracker_);
    other_ = AIBinder_new(binder_test::barClass(), &otherTracker_);
    tracker_.serve = [this](AIBinder* binder, transaction_code_t code, const AParcel* in,
                            AParcel* out) -> binder_status_t {
      // Counted before anything can fail, so calls_ == 0 proves that a request never reached the
      // handler.
      calls_++;
      lastCode_ = code;
      EXPECT_EQ(binder_, binder);
      int32_t value = 0;
      // The platform has already consumed the token of an interface call, so this reads the first
      // argument.
      binder_status_t status = AParcel_readInt32(in, &value);
      // A request without an argument makes the handler return the read error, which becomes the
      // result of the transaction.
      if (status != STATUS_OK) return status;
      return AParcel_writeInt32(out, value + 1);
    };
  }
  void TearDown() override {
    AIBinder_decStrong(binder_);
    AIBinder_decStrong(other_);
    // Checked after the fixture's reference is gone: a call path that leaked a reference to the
    // binder would leave this at 0.
    EXPECT_EQ(1, tracker_.destroyed);
  }

  // The caller owns the returned parcel until it passes it to AIBinder_transact or deletes it.
  AParcel* prepare(AIBinder* binder) {
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder, &in));
    return in;
  }

  Tracker tracker_;
  Tracker otherTracker_;
  AIBinder* binder_ = nullptr;
  AIBinder* other_ = nullptr;
  // Written by the handler on the calling thread, because local calls run synchronously; plain
  // fields are enough.
  int calls_ = 0;
  transaction_code_t lastCode_ = 0;
};

TEST_F(LocalTransactTest, PrepareWritesTheInterfaceToken) {
  AParcel* in = prepare(binder_);
  ASSERT_NE(nullptr, in);
  // clang-format off
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x80,  // strict-mode policy
      0xff, 0xff, 0xff, 0xff,  // work source: unset
      0x54, 0x53, 0x59, 0x53,  // 'SYST'
      0x09, 0x00, 0x00, 0x00,  // 9 UTF-16 units
      // "test.IFoo" as UTF-16, then the terminator; 12 + 4 + 20 bytes need no padding.
      't', 0, 'e', 0, 's', 0, 't', 0, '.', 0, 'I', 0, 'F', 0, 'o', 0, 'o', 0, 0, 0,
  };
  // clang-format on
  EXPECT_EQ(expected, bytesOf(in));
  // The request is never sent, so nothing else consumes it.
  AParcel_delete(in);
}

TEST_F(LocalTransactTest, PrepareRefusesMissingArguments) {
  // A value that is neither null nor a real parcel shows that the call overwrites the out
  // parameter on failure; starting from null would prove nothing.
  AParcel* in = reinterpret_cast<AParcel*>(0x1);
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_prepareTransaction(nullptr, &in));
  EXPECT_EQ(nullptr, in);
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_prepareTransaction(binder_, nullptr));
}

// A descriptor that is not UTF-8 cannot travel in a token: nothing is prepared for its binders.
TEST(TokenlessClassTest, ADescriptorThatIsNotUtf8GetsNoRequest) {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.\xff", binder_test::trackerCreate, binder_test::trackerDestroy,
                            binder_test::trackerTransact);
  ASSERT_NE(nullptr, clazz);
  Tracker tracker;
  AIBinder* binder = AIBinder_new(clazz, &tracker);
  AParcel* in = reinterpret_cast<AParcel*>(0x1);
  // The class and its binder were created without complaint, because the descriptor has to become
  // UTF-16 only when a token is written. The byte 0xff cannot occur in UTF-8, so preparation fails
  // there.
  EXPECT_EQ(STATUS_BAD_VALUE, AIBinder_prepareTransaction(binder, &in));
  EXPECT_EQ(nullptr, in);
  AIBinder_decStrong(binder);
  EXPECT_EQ(1, tracker.destroyed);
}

TEST_F(LocalTransactTest, RunsOnTransactAfterTheTokenAndReturnsTheReplyFromItsStart) {
  AParcel* in = prepare(binder_);
  // Preparation leaves the position behind the token, so arguments are simply appended.
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 41));
  AParcel* out = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_transact(binder_, FIRST_CALL_TRANSACTION + 2, &in, &out, 0));
  // The transaction consumes the request and clears the caller's pointer, so the test deletes only
  // the reply.
  EXPECT_EQ(nullptr, in);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(1, calls_);
  EXPECT_EQ(FIRST_CALL_TRANSACTION + 2, lastCode_);
  int32_t reply = 0;
  // The handler left the reply's position behind its integer. It must be back at the start for
  // this read to find 42, from 41 + 1.
  EXPECT_EQ(STATUS_OK, AParcel_readInt32(out, &reply));
  EXPECT_EQ(42, reply);
  AParcel_delete(out);
}

TEST_F(LocalTransactTest, ErrorsOfOnTransactGiveNoReply) {
  tracker_.serve = [](AIBinder*, transaction_code_t, const AParcel*,
                      AParcel* out) -> binder_status_t {
    // Puts data into the reply before failing, so that the test covers a half-written reply being
    // dropped.
    AParcel_writeInt32(out, 7);
    return STATUS_PERMISSION_DENIED;
  };
  AParcel* in = prepare(binder_);
  // The fake pointer must come back as null, or a caller would take it for a reply to read and
  // delete.
  AParcel* out = reinterpret_cast<AParcel*>(0x1);
  EXPECT_EQ(STATUS_PERMISSION_DENIED, AIBinder_transact(binder_, 1, &in, &out, 0));
  EXPECT_EQ(nullptr, in);
  EXPECT_EQ(nullptr, out);
}

TEST_F(LocalTransactTest, BadRequestsAreRefusedAndAlwaysConsumed) {
  struct Case {
    const char* name;
    // Where the request comes from: the target binder, the other binder, or a bare parcel that
    // never went through preparation.
    enum { kPrepared, kForOther, kUnprepared } request;
    binder_flags_t flags;
    binder_status_t expected;
  };
  // The first two rows send a valid request with a bad flag and the last two a bad request with
  // valid flags, so each row has one reason to be refused.
  const Case cases[] = {
      {"unknown flag", Case::kPrepared, 0x02, STATUS_BAD_VALUE},
      {"high unknown flag", Case::kPrepared, 0x80000000u, STATUS_BAD_VALUE},
      {"prepared for another binder", Case::kForOther, 0, STATUS_BAD_VALUE},
      {"never prepared", Case::kUnprepared, 0, STATUS_BAD_VALUE},
  };
  for (const Case& c : cases) {
    AParcel* in = c.request == Case::kPrepared   ? prepare(binder_)
                  : c.request == Case::kForOther ? prepare(other_)
                                                 : AParcel_create();
    AParcel* out = reinterpret_cast<AParcel*>(0x1);
    EXPECT_EQ(c.expected, AIBinder_transact(binder_, 1, &in, &out, c.flags)) << c.name;
    EXPECT_EQ(nullptr, in) << c.name;  // consumed: the sanitizer build reports a leak otherwise
    EXPECT_EQ(nullptr, out) << c.name;
  }
  // Each refusal happens before dispatch, so the handler did not run for any row.
  EXPECT_EQ(0, calls_);
}

TEST_F(LocalTransactTest, NullArgumentsAreRefused) {
  AParcel* out = nullptr;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(binder_, 1, nullptr, &out, 0));
  // A null pointer to the request and a pointer to a null request are different mistakes with the
  // same result.
  AParcel* in = nullptr;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(binder_, 1, &in, &out, 0));
  in = prepare(binder_);
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(nullptr, 1, &in, &out, 0));
  // Even without a binder to call, the request is consumed, so callers need no cleanup on this
  // path.
  EXPECT_EQ(nullptr, in);
  in = prepare(binder_);
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(binder_, 1, &in, nullptr, 0));
  // The same holds when there is nowhere to put the reply.
  EXPECT_EQ(nullptr, in);
  EXPECT_EQ(0, calls_);
}

TEST_F(LocalTransactTest, KnownFlagsAreAccepted) {
  // The braces give each entry the type binder_flags_t, which the list needs in order to have one
  // element type; the last entry combines all three flags.
  for (binder_flags_t flags :
       {binder_flags_t{FLAG_ONEWAY}, binder_flags_t{FLAG_CLEAR_BUF},
        binder_flags_t{FLAG_PRIVATE_VENDOR},
        binder_flags_t{FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR}}) {
    AParcel* in = prepare(binder_);
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 1));
    AParcel* out = nullptr;
    EXPECT_EQ(STATUS_OK, AIBinder_transact(binder_, 1, &in, &out, flags)) << flags;
    // Success comes with a reply parcel even for a one-way call, so it can be measured and must be
    // deleted. An ordinary call holds one int32, 4 bytes.
    ASSERT_NE(nullptr, out);
    // A one-way call has an empty reply.
    EXPECT_EQ((flags & FLAG_ONEWAY) != 0 ? 0 : 4, AParcel_getDataSize(out)) << flags;
    AParcel_delete(out);
  }
}

// The token of an interface code must name the binder's descriptor; codes outside the interface
// range reach onTransact without a check, from the start of the request.
TEST_F(LocalTransactTest, TokenIsCheckedForInterfaceCodesOnly) {
  struct Case {
    const char* name;
    transaction_code_t code;
    std::string descriptor;  // written over the prepared one
    binder_status_t expected;
  };
  // Both ends of the interface range are covered, along with the first code beyond each end.
  // "test.IFo" is a prefix of the real descriptor, so a comparison that stopped at the shorter
  // text would wrongly accept it.
  const Case cases[] = {
      {"first code, right token", FIRST_CALL_TRANSACTION, "test.IFoo", STATUS_OK},
      {"last code, wrong token", LAST_CALL_TRANSACTION, "test.IBar", STATUS_BAD_TYPE},
      {"first code, wrong token", FIRST_CALL_TRANSACTION, "test.IFo", STATUS_BAD_TYPE},
      {"code above the range", LAST_CALL_TRANSACTION + 1, "test.IBar", STATUS_OK},
      {"code zero", 0, "test.IBar", STATUS_OK},
  };
  for (const Case& c : cases) {
    // The handler and its counter are shared by all rows and have to start fresh for each one.
    calls_ = 0;
    int32_t firstWord = 0;
    // Capturing the loop's locals by reference works because the local call finishes before they
    // go out of scope, and the next row installs a new handler.
    tracker_.serve = [&](AIBinder*, transaction_code_t, const AParcel* in,
                         AParcel*) -> binder_status_t {
      calls_++;
      if (!(c.code >= FIRST_CALL_TRANSACTION && c.code <= LAST_CALL_TRANSACTION)) {
        EXPECT_EQ(0, AParcel_getDataPosition(in)) << c.name;
      }
      return AParcel_readInt32(in, &firstWord);
    };
    AParcel* in = prepare(binder_);
    // Skips the three words before the descriptor: policy, work source and 'SYST'. The new string
    // then replaces the prepared one. All descriptors used here fill 24 bytes, as 4 + 20 or 4 + 18
    // + 2 of padding, so the argument lands at offset 36 each time.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(in, 12));
    writeString(in, c.descriptor);
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 99));
    AParcel* out = nullptr;
    EXPECT_EQ(c.expected, AIBinder_transact(binder_, c.code, &in, &out, 0)) << c.name;
    // On a refused call out is null, which the delete accepts.
    AParcel_delete(out);
    EXPECT_EQ(c.expected == STATUS_OK ? 1 : 0, calls_) << c.name;
    if (c.expected == STATUS_OK) {
      // An interface call starts reading behind the token and finds 99. Other codes start at
      // offset 0 and find the strict-mode policy word, 0x80000000.
      EXPECT_EQ(c.code == FIRST_CALL_TRANSACTION ? 99 : static_cast<int32_t>(0x80000000u),
                firstWord)
          << c.name;
    }
  }
}

TEST_F(LocalTransactTest, PingAndInterfaceAreAnsweredByThePlatform) {
  AParcel* in = prepare(binder_);
  AParcel* out = nullptr;
  // The request still carries its token, but this code lies outside the interface range, so the
  // token is not checked.
  EXPECT_EQ(STATUS_OK, AIBinder_transact(binder_, 0x5f504e47 /* _PNG */, &in, &out, 0));
  AParcel_delete(out);

  in = prepare(binder_);
  out = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_transact(binder_, 0x5f4e5446 /* _NTF */, &in, &out, 0));
  ASSERT_NE(nullptr, out);
  // The reply holds the descriptor as one string, read from its start.
  EXPECT_EQ("test.IFoo", readString(out));
  AParcel_delete(out);
  // The platform answered both codes itself; the class's onTransact saw neither.
  EXPECT_EQ(0, calls_);
}

TEST_F(LocalTransactTest, CallingIdentityIsThisProcessOnALocalCall) {
  uid_t uid = 0;
  pid_t pid = 0;
  // Takes the identity inside the handler, where a service would ask for it. The results are
  // compared after the call, together with the values seen outside any transaction.
  tracker_.serve = [&](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
    uid = AIBinder_getCallingUid();
    pid = AIBinder_getCallingPid();
    return STATUS_OK;
  };
  AParcel* in = prepare(binder_);
  AParcel* out = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_transact(binder_, 1, &in, &out, 0));
  AParcel_delete(out);
  EXPECT_EQ(getuid(), uid);
  EXPECT_EQ(getpid(), pid);
  EXPECT_EQ(getuid(), AIBinder_getCallingUid());
  EXPECT_EQ(getpid(), AIBinder_getCallingPid());
}

// A dump handler writes into the descriptor it is given.
struct DumpRecord {
  // The handlers are plain functions without a pointer to the test, so they record into static
  // members. Each test must begin with these cleared.
  static std::vector<std::string> args;
  static int calls;
};
std::vector<std::string> DumpRecord::args;
int DumpRecord::calls = 0;

binder_status_t recordingDump(AIBinder*, int fd, const char** args, uint32_t numArgs) {
  DumpRecord::calls++;
  // Copies the strings, because the test looks at them after the call, when the argument array may
  // be gone.
  DumpRecord::args.assign(args, args + numArgs);
  const char text[] = "dumped";
  // Writes the 6 letters without the terminator. A short or failed write differs from 6 and
  // becomes an error of the dump.
  return write(fd, text, sizeof(text) - 1) == sizeof(text) - 1 ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

// Uses every descriptor in its own way so that swapped ones are noticed: a byte read from in is
// echoed to out, and err gets a fixed letter.
binder_status_t recordingShell(AIBinder*, int in, int out, int err, const char** argv,
                               uint32_t argc) {
  DumpRecord::calls++;
  DumpRecord::args.assign(argv, argv + argc);
  char c = 0;
  // Blocks while the pipe is empty and its write end open, so a test has to supply the byte before
  // it sends the command.
  if (read(in, &c, 1) != 1) return STATUS_UNKNOWN_ERROR;
  if (write(out, &c, 1) != 1 || write(err, "e", 1) != 1) return STATUS_UNKNOWN_ERROR;
  return STATUS_OK;
}

AIBinder_Class* dumpingClass() {
  // The class is built once, on first use, and shared by all tests. Both handlers are set inside
  // the initializer, before any binder of the class can exist.
  static AIBinder_Class* clazz = [] {
    AIBinder_Class* c =
        AIBinder_Class_define("test.IDumping", binder_test::trackerCreate,
                              binder_test::trackerDestroy, binder_test::trackerTransact);
    AIBinder_Class_setOnDump(c, recordingDump);
    AIBinder_Class_setHandleShellCommand(c, recordingShell);
    return c;
  }();
  return clazz;
}

// Owns both ends of a pipe and closes them at the end of the test; handlers get the numbers but
// not the ownership.
struct Pipe {
  Pipe() { EXPECT_EQ(0, pipe(fds)); }
  ~Pipe() {
    // After drain the write end is -1, and closing -1 merely fails, so the destructor needs no
    // special case.
    close(fds[0]);
    close(fds[1]);
  }
  std::string drain() {
    // The write end has to be closed first: read reports the end of the data only when no write
    // end is left, and otherwise the loop would wait forever. This also requires that any parcel
    // holding a duplicate of it is already gone.
    close(fds[1]);
    // Prevents the destructor from closing the number a second time, when it might belong to
    // another descriptor.
    fds[1] = -1;
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  int fds[2] = {-1, -1};
};

class DumpTest : public ::testing::Test {
 protected:
  // The record is static and survives from one test to the next, so it is cleared before each.
  void SetUp() override {
    DumpRecord::calls = 0;
    DumpRecord::args.clear();
    binder_ = AIBinder_new(dumpingClass(), &tracker_);
  }
  void TearDown() override { AIBinder_decStrong(binder_); }
  Tracker tracker_;
  AIBinder* binder_ = nullptr;
};

TEST_F(DumpTest, DumpCallsTheHandlerWithTheDescriptorAndArguments) {
  Pipe pipe;
  const char* args[] = {"--all", "-v"};
  // The direct call passes the pipe's write end and the count of 2; the handler must see both
  // arguments in order.
  EXPECT_EQ(STATUS_OK, AIBinder_dump(binder_, pipe.fds[1], args, 2));
  EXPECT_EQ(1, DumpRecord::calls);
  EXPECT_EQ((std::vector<std::string>{"--all", "-v"}), DumpRecord::args);
  EXPECT_EQ("dumped", pipe.drain());
}

TEST_F(DumpTest, DumpWithoutAHandlerIsOk) {
  Tracker tracker;
  AIBinder* plain = AIBinder_new(binder_test::fooClass(), &tracker);
  // A class that set no dump handler still answers with success.
  EXPECT_EQ(STATUS_OK, AIBinder_dump(plain, 1, nullptr, 0));
  AIBinder_decStrong(plain);
}

TEST_F(DumpTest, DumpTransactionCarriesTheDescriptorAndArguments) {
  Pipe pipe;
  AParcel* in = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder_, &in));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(in, 0));  // no token on system codes
  // The handler's descriptor comes first, then the number of arguments, then the arguments,
  // written over the token from offset 0. The pipe still owns and closes its own descriptor.
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(in, pipe.fds[1]));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 1));
  writeString(in, "x");
  AParcel* out = nullptr;
  EXPECT_EQ(STATUS_OK, AIBinder_transact(binder_, 0x5f444d50 /* _DMP */, &in, &out, 0));
  // Must come before the drain below, so that no parcel is left that could keep the pipe's write
  // end open.
  AParcel_delete(out);
  EXPECT_EQ((std::vector<std::string>{"x"}), DumpRecord::args);
  EXPECT_EQ("dumped", pipe.drain());
}

TEST_F(DumpTest, ShellCommandGetsThreeDescriptorsAndArguments) {
  Pipe input, output, error;
  // One byte waits in the input before the command is sent, because the handler reads it during
  // the call.
  ASSERT_EQ(1, write(input.fds[1], "q", 1));
  AParcel* in = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder_, &in));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(in, 0));
  // The order is input, output, error, matching the handler's parameters. The handler gets the
  // read end of the first pipe and the write ends of the other two.
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(in, input.fds[0]));
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(in, output.fds[1]));
  ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(in, error.fds[1]));
  // The count has to equal the number of strings that follow, here "get" and "state".
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 2));
  writeString(in, "get");
  writeString(in, "state");
  AParcel* out = nullptr;
  EXPECT_EQ(STATUS_OK, AIBinder_transact(binder_, 0x5f434d44 /* _CMD */, &in, &out, 0));
  AParcel_delete(out);
  EXPECT_EQ((std::vector<std::string>{"get", "state"}), DumpRecord::args);
  // The byte from the input came back on the output and the fixed letter on the error pipe, so
  // each descriptor reached its own parameter.
  EXPECT_EQ("q", output.drain());
  EXPECT_EQ("e", error.drain());
}

}  // namespace
