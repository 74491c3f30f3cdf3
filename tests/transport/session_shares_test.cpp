// The shares of a published name's sessions: per process, per user and in all, and who makes room
// when a user's share is full.
#include "socket/session_shares.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace binder_host {
namespace socket_transport {
namespace {

using Shares = SessionShares;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kTotal = 64;

TEST(SessionSharesTest, EachBoundLeavesRoomForTheOthers) {
  struct Case {
    const char* name;
    pid_t pid;    // the peer that takes until refused; (pid, uid) == (pid + n, uid) per take
    bool newPid;  // each take from another process of the same user
    uint32_t expected;
  } cases[] = {
      {"one process", 100, false, Shares::kPerProcess},
      {"one user in many processes", 100, true, kTotal - kTotal / 4},
  };
  for (const Case& c : cases) {
    Shares shares(kTotal);
    std::vector<Shares::Ticket> tickets;
    while (tickets.size() < 1000) {
      Shares::Ticket ticket =
          shares.take(c.newPid ? c.pid + static_cast<pid_t>(tickets.size()) : c.pid, 7);
      if (ticket == 0) break;
      tickets.push_back(ticket);
    }
    EXPECT_EQ(c.expected, tickets.size()) << c.name;
    // Another user still gets in, and the refused peer does once it gives one back.
    EXPECT_NE(0u, shares.take(999999, 8)) << c.name;
    pid_t last = c.newPid ? c.pid + static_cast<pid_t>(tickets.size()) - 1 : c.pid;
    shares.give(tickets.back());
    EXPECT_NE(0u, shares.take(last, 7)) << c.name;
  }
}

TEST(SessionSharesTest, AllUsersTogetherGetNoMoreThanTheTotal) {
  Shares shares(kTotal);
  std::vector<Shares::Ticket> tickets;
  for (uid_t uid = 0; uid < 1000; ++uid) {
    Shares::Ticket ticket = shares.take(static_cast<pid_t>(uid + 1), uid);
    if (ticket == 0) break;
    tickets.push_back(ticket);
  }
  EXPECT_EQ(kTotal, tickets.size());
  EXPECT_EQ(kTotal, shares.taken());
  shares.give(tickets.front());
  EXPECT_EQ(kTotal - 1, shares.taken());
  EXPECT_NE(0u, shares.take(5000, 5000));
}

TEST(SessionSharesTest, TheTotalFollowsTheDescriptorLimit) {
  EXPECT_EQ(Shares::kMinTotal, Shares::totalFor(40));
  EXPECT_EQ(480u, Shares::totalFor(1024));
  EXPECT_EQ(Shares::kMaxTotal, Shares::totalFor(1048576));
}

// A session that gives its share back when it is made to make room, as a real one does once
// its end ran.
class FakeHolder : public ShareHolder {
 public:
  FakeHolder(Shares* shares, Shares::Ticket ticket, int64_t quiet)
      : shares_(shares), ticket_(ticket), quiet_(quiet) {}
  int64_t quietSeconds() const override { return quiet_; }
  void evict() override {
    evicted = true;
    shares_->give(ticket_);
  }
  bool evicted = false;

 private:
  Shares* const shares_;
  const Shares::Ticket ticket_;
  const int64_t quiet_;
};

struct Held {
  pid_t pid;
  uid_t uid;
  int64_t quiet;
};

// Fills `shares` with `held`, each attached to a holder that is returned.
std::vector<std::shared_ptr<FakeHolder>> fill(Shares* shares, const std::vector<Held>& held) {
  std::vector<std::shared_ptr<FakeHolder>> holders;
  for (const Held& h : held) {
    Shares::Ticket ticket = shares->take(h.pid, h.uid);
    EXPECT_NE(0u, ticket);
    holders.push_back(std::make_shared<FakeHolder>(shares, ticket, h.quiet));
    shares->attach(ticket, holders.back());
  }
  return holders;
}

TEST(SessionSharesTest, AFullShareMakesRoomFromTheQuietestSessionOfTheHeaviestProcess) {
  struct Case {
    const char* name;
    pid_t newcomer;
    uid_t newcomerUid;
    int64_t quietOfTheRest;  // of every session but the one expected to go
    int64_t quietOfIt;       // of the one expected to go (the heaviest process's quietest)
    bool roomMade;
  } cases[] = {
      {"same user, quiet long enough", 9000, 7, 20, 30, true},
      {"same user, none quiet for the time", 9000, 7, 2, 3, false},
      {"a process at its own bound", 100, 7, 20, 30, false},
  };
  for (const Case& c : cases) {
    Shares shares(kTotal);  // user 7 may hold 48: pid 100 holds 8, pids 200..239 one each
    std::vector<Held> held;
    for (uint32_t i = 0; i < Shares::kPerProcess; ++i) {
      held.push_back({100, 7, i == 3 ? c.quietOfIt : c.quietOfTheRest});
    }
    for (pid_t pid = 200; pid < 240; ++pid) held.push_back({pid, 7, c.quietOfIt + 100});
    std::vector<std::shared_ptr<FakeHolder>> holders = fill(&shares, held);
    Shares::Ticket got =
        shares.takeOrMakeRoom(c.newcomer, c.newcomerUid, seconds(10), milliseconds(100));
    EXPECT_EQ(c.roomMade, got != 0) << c.name;
    for (size_t i = 0; i < holders.size(); ++i) {
      EXPECT_EQ(c.roomMade && i == 3, holders[i]->evicted) << c.name << ", holder " << i;
    }
  }
}

TEST(SessionSharesTest, AFullTotalMakesRoomFromTheUserHoldingTheMost) {
  Shares shares(kTotal);
  std::vector<Held> held;
  // User 7 holds its 48 in six processes, user 8 the other 16 in two.
  for (pid_t pid = 100; pid < 106; ++pid) {
    for (uint32_t i = 0; i < Shares::kPerProcess; ++i) held.push_back({pid, 7, 20});
  }
  for (pid_t pid = 300; pid < 302; ++pid) {
    for (uint32_t i = 0; i < Shares::kPerProcess; ++i) held.push_back({pid, 8, 20});
  }
  std::vector<std::shared_ptr<FakeHolder>> holders = fill(&shares, held);
  EXPECT_NE(0u, shares.takeOrMakeRoom(5000, 9, seconds(10), milliseconds(100)));
  size_t evictedOf7 = 0;
  size_t evictedOf8 = 0;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (holders[i]->evicted) (i < 48 ? evictedOf7 : evictedOf8)++;
  }
  EXPECT_EQ(1u, evictedOf7);
  EXPECT_EQ(0u, evictedOf8);
}

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
