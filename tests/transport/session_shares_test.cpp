// The shares of a published name's sessions: per process, per user and in all.
#include "socket/session_shares.h"

#include <gtest/gtest.h>

namespace binder_host {
namespace socket_transport {
namespace {

using Shares = SessionShares;

TEST(SessionSharesTest, EachBoundLeavesRoomForTheOthers) {
  struct Case {
    const char* name;
    pid_t pid;    // the peer that takes until refused; (pid, uid) == (pid + n, uid) per take
    bool newPid;  // each take from another process of the same user
    uint32_t expected;
  } cases[] = {
      {"one process", 100, false, Shares::kPerProcess},
      {"one user in many processes", 100, true, Shares::kPerUser},
  };
  for (const Case& c : cases) {
    Shares shares;
    uint32_t taken = 0;
    while (taken < 1000 && shares.take(c.newPid ? c.pid + static_cast<pid_t>(taken) : c.pid, 7)) {
      ++taken;
    }
    EXPECT_EQ(c.expected, taken) << c.name;
    // Another user still gets in, and the refused peer does once it gives one back.
    EXPECT_TRUE(shares.take(999999, 8)) << c.name;
    pid_t last = c.newPid ? c.pid + static_cast<pid_t>(taken) - 1 : c.pid;
    shares.give(last, 7);
    EXPECT_TRUE(shares.take(last, 7)) << c.name;
  }
}

TEST(SessionSharesTest, AllUsersTogetherGetNoMoreThanTheTotal) {
  Shares shares;
  uint32_t taken = 0;
  for (uid_t uid = 0; uid < 1000 && shares.take(static_cast<pid_t>(uid + 1), uid); ++uid) ++taken;
  EXPECT_EQ(Shares::kTotal, taken);
  EXPECT_EQ(Shares::kTotal, shares.total());
  shares.give(1, 0);
  EXPECT_EQ(Shares::kTotal - 1, shares.total());
  EXPECT_TRUE(shares.take(5000, 5000));
}

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
