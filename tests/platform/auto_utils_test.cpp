// The RAII owners of binder_auto_utils.h.
#include <android/binder_auto_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <utility>

#include "test_binder.h"

namespace {

using binder_test::Tracker;

// F_GETFD has no side effect and fails for a number that is not open. It looks at the number
// alone, so a descriptor opened later under the same number would also count as open; check before
// opening anything else.
bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(SpAIBinderTest, CopiesShareAndMovesTransferTheReference) {
  Tracker tracker;
  {
    ndk::SpAIBinder a(AIBinder_new(binder_test::fooClass(), &tracker));
    AIBinder* raw = a.get();
    EXPECT_EQ(1, AIBinder_debugGetRefCount(raw));
    // A copy takes a reference of its own, so the count goes from 1 to 2.
    ndk::SpAIBinder b = a;
    EXPECT_EQ(2, AIBinder_debugGetRefCount(raw));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == raw);
    ndk::SpAIBinder c = std::move(b);
    // The move leaves its source empty. The count therefore stays at 2, now held by a and c, and
    // b's destructor has nothing to release.
    EXPECT_EQ(nullptr, b.get());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(2, AIBinder_debugGetRefCount(raw));
    c = c;  // self-assignment keeps the reference
    EXPECT_EQ(2, AIBinder_debugGetRefCount(raw));
    // Setting null gives up c's reference at once instead of at the end of the scope, leaving a as
    // the last owner.
    c.set(nullptr);
    EXPECT_EQ(1, AIBinder_debugGetRefCount(raw));
    EXPECT_TRUE(c == nullptr);
    EXPECT_TRUE(c != a);
    EXPECT_EQ(0, tracker.destroyed);
  }
  // Leaving the scope destroys a, whose reference was the last one, and onDestroy has run exactly
  // once.
  EXPECT_EQ(1, tracker.destroyed);
}

TEST(SpAIBinderTest, GetRAdoptsAnOutParameter) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  AIBinder_Weak* weak = AIBinder_Weak_new(binder);
  {
    // getR exposes the owner's pointer slot to functions that return a reference through an out
    // parameter. Promotion yields a reference that held adopts without adding another: 1 + 1 = 2,
    // and back to 1 when held goes away.
    ndk::SpAIBinder held;
    *held.getR() = AIBinder_Weak_promote(weak);
    EXPECT_EQ(2, AIBinder_debugGetRefCount(binder));
  }
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
  // The weak object is an allocation of its own and has to be deleted separately from the strong
  // reference.
  AIBinder_Weak_delete(weak);
  AIBinder_decStrong(binder);
}

TEST(ScopedAIBinderWeakTest, PromoteFollowsTheBinder) {
  Tracker tracker;
  ndk::SpAIBinder binder(AIBinder_new(binder_test::fooClass(), &tracker));
  ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
  // The promoted owner is a temporary that releases its reference at the end of this statement.
  // Keeping it in a variable would keep the binder alive past the set(nullptr) below.
  EXPECT_EQ(binder, weak.promote());
  binder.set(nullptr);
  EXPECT_EQ(nullptr, weak.promote().get());
  ndk::ScopedAIBinder_Weak empty;
  EXPECT_EQ(nullptr, empty.promote().get());
}

TEST(ScopedFileDescriptorTest, ClosesOnDestructionAndOnSet) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  {
    ndk::ScopedFileDescriptor read(fds[0]);
    ndk::ScopedFileDescriptor write(fds[1]);
    // Setting -1 closes the old descriptor immediately; the read end stays open until its own
    // owner leaves the scope.
    write.set(-1);
    EXPECT_FALSE(isOpen(fds[1]));
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));
}

TEST(ScopedFileDescriptorTest, DupIsAnIndependentCloseOnExecDescriptor) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ndk::ScopedFileDescriptor write(fds[1]);
  ndk::ScopedFileDescriptor read(fds[0]);
  ndk::ScopedFileDescriptor copy = write.dup();
  ASSERT_NE(-1, copy.get());
  EXPECT_NE(write.get(), copy.get());
  EXPECT_TRUE((fcntl(copy.get(), F_GETFD) & FD_CLOEXEC) != 0);
  // With the original closed, the byte below can travel only through the copy, which shows that
  // the duplicate has its own lifetime.
  write.set(-1);
  // The leading colons are needed because the local owners named write and read hide the
  // functions.
  ASSERT_EQ(1, ::write(copy.get(), "z", 1));
  char c = 0;
  ASSERT_EQ(1, ::read(read.get(), &c, 1));
  EXPECT_EQ('z', c);
  // Duplicating an empty owner gives another empty one.
  EXPECT_EQ(-1, ndk::ScopedFileDescriptor().dup().get());
}

TEST(ScopedFileDescriptorTest, MoveAndReleaseTransferOwnership) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ndk::ScopedFileDescriptor a(fds[0]);
  ndk::ScopedFileDescriptor b(std::move(a));
  // The source must drop the number, or both owners would close it.
  EXPECT_EQ(-1, a.get());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(fds[0], b.get());
  ndk::ScopedFileDescriptor c(fds[1]);
  b = std::move(c);  // closes fds[0]
  EXPECT_FALSE(isOpen(fds[0]));
  // Release hands the descriptor over without closing it, so the test has to close raw itself.
  int raw = b.release();
  EXPECT_EQ(fds[1], raw);
  EXPECT_EQ(-1, b.get());
  EXPECT_TRUE(isOpen(raw));
  close(raw);
}

TEST(ScopedAStatusTest, FactoriesAndAccessors) {
  EXPECT_TRUE(ndk::ScopedAStatus::ok().isOk());
  EXPECT_TRUE(ndk::ScopedAStatus::fromStatus(STATUS_OK).isOk());
  ndk::ScopedAStatus dead = ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT);
  EXPECT_FALSE(dead.isOk());
  EXPECT_EQ(EX_TRANSACTION_FAILED, dead.getExceptionCode());
  EXPECT_EQ(STATUS_DEAD_OBJECT, dead.getStatus());
  ndk::ScopedAStatus specific = ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(42, "busy");
  EXPECT_EQ(EX_SERVICE_SPECIFIC, specific.getExceptionCode());
  EXPECT_EQ(42, specific.getServiceSpecificError());
  EXPECT_STREQ("busy", specific.getMessage());
  ndk::ScopedAStatus illegal =
      ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad id");
  EXPECT_EQ(EX_ILLEGAL_ARGUMENT, illegal.getExceptionCode());
  std::ostringstream os;
  os << illegal;
  // Streaming a status prints the same text as getDescription, which includes the message.
  EXPECT_EQ(illegal.getDescription(), os.str());
  EXPECT_NE(std::string::npos, os.str().find("bad id"));
}

TEST(ScopedAStatusTest, AnEmptyOwnerIsNotOk) {
  ndk::ScopedAStatus empty;
  // An owner without a status does not count as success, unlike the result of ok(), so a status
  // that was never filled in cannot pass as one.
  EXPECT_FALSE(empty.isOk());
  EXPECT_STREQ("", empty.getMessage());
  ndk::ScopedAStatus moved = ndk::ScopedAStatus::fromExceptionCode(EX_SECURITY);
  ndk::ScopedAStatus target = std::move(moved);
  EXPECT_EQ(EX_SECURITY, target.getExceptionCode());
  // The status itself changed owner, leaving null behind; moved is now in the same state as empty
  // above.
  EXPECT_EQ(nullptr, moved.get());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
