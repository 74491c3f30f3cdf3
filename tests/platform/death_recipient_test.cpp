// Death recipients on proxies: every link ends exactly once, whichever of death, unlink,
// recipient deletion or proxy release comes first, and callbacks may re-enter the API.
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_connection.h"
#include "seam/binder_internal.h"

namespace {

using binder_test::FakeConnection;

// What happened to each cookie, in order: "died" / "unlinked".
struct Journal {
  // Callbacks can arrive on several threads at once in the race test, so each access to `events`
  // takes this lock.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> events;
  void add(int cookie, const char* what) {
    std::lock_guard<std::mutex> lock(mutex);
    events.emplace_back(cookie, what);
  }
  // Picks out one cookie's events in the order they came. With (0, died), (1, died), (0, unlinked)
  // recorded, of(0) gives died, unlinked. The result is a copy, so it can be compared without the
  // lock.
  std::vector<std::string> of(int cookie) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> result;
    for (auto& e : events) {
      if (e.first == cookie) result.push_back(e.second);
    }
    return result;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};

// Cookies point at a Slot that names the journal and the cookie's number.
struct Slot {
  // Not owned: the journal and the slot itself must outlive every link whose cookie points here.
  Journal* journal;
  int id;
};

void onDied(void* cookie) {
  auto* slot = static_cast<Slot*>(cookie);
  slot->journal->add(slot->id, "died");
}
void onUnlinked(void* cookie) {
  auto* slot = static_cast<Slot*>(cookie);
  slot->journal->add(slot->id, "unlinked");
}

// Gives each test one proxy, one recipient with both callbacks set, and four cookies reporting to
// a shared journal. A test that releases the proxy or recipient itself sets the member to null, so
// that TearDown does not release it again.
class DeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_shared<FakeConnection>("test.IFoo");
    proxy_ = binder_host::newProxy(connection_, 1);
    recipient_ = AIBinder_DeathRecipient_new(onDied);
    AIBinder_DeathRecipient_setOnUnlinked(recipient_, onUnlinked);
    // All slots are added before cookie() hands out an address, since growing the vector later
    // could move them and leave linked cookies dangling.
    for (int i = 0; i < 4; ++i) slots_.push_back({&journal_, i});
  }
  void TearDown() override {
    // Links still open may report to the journal during these two releases. That works because the
    // fixture's members are destroyed only after TearDown.
    AIBinder_DeathRecipient_delete(recipient_);
    if (proxy_ != nullptr) AIBinder_decStrong(proxy_);
  }
  void* cookie(int i) { return &slots_[static_cast<size_t>(i)]; }

  Journal journal_;
  std::vector<Slot> slots_;
  std::shared_ptr<FakeConnection> connection_;
  AIBinder* proxy_ = nullptr;
  AIBinder_DeathRecipient* recipient_ = nullptr;
};

using Events = std::vector<std::string>;

TEST_F(DeathTest, DeathRunsEachLinkOnceThenLinkingFails) {
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(0)));
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(1)));
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(1)));  // twice: two links
  binder_host::markProxyDead(proxy_);
  // A repeated death notice must not run the callbacks again.
  binder_host::markProxyDead(proxy_);
  EXPECT_EQ((Events{"died", "unlinked"}), journal_.of(0));
  // The order shows that each link is finished, with both its callbacks, before the next one
  // begins.
  EXPECT_EQ((Events{"died", "unlinked", "died", "unlinked"}), journal_.of(1));
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_linkToDeath(proxy_, recipient_, cookie(2)));
  // Death has already removed the link, so there is nothing left to match.
  EXPECT_EQ(STATUS_NAME_NOT_FOUND, AIBinder_unlinkToDeath(proxy_, recipient_, cookie(0)));
  AIBinder_DeathRecipient_delete(recipient_);  // nothing left to unlink
  recipient_ = nullptr;
  // Three links with two events each make six. The refused link for cookie 2 and the later delete
  // add none.
  EXPECT_EQ(6u, journal_.size());
}

TEST_F(DeathTest, UnlinkEndsOneMatchingLink) {
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(0)));
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(1)));
  EXPECT_EQ(STATUS_OK, AIBinder_unlinkToDeath(proxy_, recipient_, cookie(0)));
  EXPECT_EQ(STATUS_NAME_NOT_FOUND, AIBinder_unlinkToDeath(proxy_, recipient_, cookie(0)));
  AIBinder_DeathRecipient* other = AIBinder_DeathRecipient_new(onDied);
  // Cookie 1 is linked, but through another recipient: a match needs both the recipient and the
  // cookie.
  EXPECT_EQ(STATUS_NAME_NOT_FOUND, AIBinder_unlinkToDeath(proxy_, other, cookie(1)));
  AIBinder_DeathRecipient_delete(other);
  EXPECT_EQ((Events{"unlinked"}), journal_.of(0));
  binder_host::markProxyDead(proxy_);
  // A link ended by unlinking hears nothing of the later death.
  EXPECT_EQ((Events{"unlinked"}), journal_.of(0));
  EXPECT_EQ((Events{"died", "unlinked"}), journal_.of(1));
}

TEST_F(DeathTest, DeletingTheRecipientUnlinksItEverywhere) {
  // A second proxy on the same connection, so that the recipient has links on two binders when it
  // is deleted.
  AIBinder* second = binder_host::newProxy(connection_, 2);
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(0)));
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(second, recipient_, cookie(1)));
  AIBinder_DeathRecipient_delete(recipient_);
  recipient_ = nullptr;
  EXPECT_EQ((Events{"unlinked"}), journal_.of(0));
  EXPECT_EQ((Events{"unlinked"}), journal_.of(1));
  binder_host::markProxyDead(proxy_);
  binder_host::markProxyDead(second);
  // Still just the two unlinked events: neither death finds a link to the deleted recipient.
  EXPECT_EQ(2u, journal_.size());
  AIBinder_decStrong(second);
}

TEST_F(DeathTest, ReleasingTheProxyEndsItsLinksAndTheRecipientDoesNotHoldIt) {
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, recipient_, cookie(0)));
  // The link adds no strong reference, so the decStrong below is the last one and really releases
  // the proxy.
  EXPECT_EQ(1, AIBinder_debugGetRefCount(proxy_));
  AIBinder_decStrong(proxy_);
  proxy_ = nullptr;
  EXPECT_EQ(1u, connection_->released().size());
  // Letting go of a proxy is not a death: the link ends with no died event.
  EXPECT_EQ((Events{"unlinked"}), journal_.of(0));
  // The recipient outlives the proxy it was linked to, and deleting it must not report the ended
  // link a second time.
  AIBinder_DeathRecipient_delete(recipient_);
  recipient_ = nullptr;
  EXPECT_EQ(1u, journal_.size());
}

TEST_F(DeathTest, WithoutOnUnlinkedOnlyDeathIsReported) {
  AIBinder_DeathRecipient* plain = AIBinder_DeathRecipient_new(onDied);
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, plain, cookie(0)));
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, plain, cookie(1)));
  // This link ends silently, as the recipient has no callback for it. Cookie 1 therefore has no
  // events at all, even after the death below.
  EXPECT_EQ(STATUS_OK, AIBinder_unlinkToDeath(proxy_, plain, cookie(1)));
  binder_host::markProxyDead(proxy_);
  EXPECT_EQ((Events{"died"}), journal_.of(0));
  EXPECT_TRUE(journal_.of(1).empty());
  AIBinder_DeathRecipient_delete(plain);
}

// Callbacks that re-enter: onBinderDied unlinks itself and deletes its own recipient.
struct Reentrant {
  AIBinder* proxy = nullptr;
  AIBinder_DeathRecipient* recipient = nullptr;
  // Starts as STATUS_OK, so the STATUS_NAME_NOT_FOUND expected at the end can only have been
  // stored by the callback.
  binder_status_t unlinkStatus = STATUS_OK;
  int died = 0;
  int unlinked = 0;
};

TEST_F(DeathTest, CallbacksMayUnlinkAndDeleteTheirRecipient) {
  Reentrant state;
  state.proxy = proxy_;
  // The lambda captures nothing, so that it converts to the plain function pointer the API takes.
  // Its state comes in through the cookie.
  state.recipient = AIBinder_DeathRecipient_new([](void* cookie) {
    auto* s = static_cast<Reentrant*>(cookie);
    s->died++;
    // The link is already off the proxy's list when its death callback runs, so unlinking it from
    // there finds nothing and onUnlinked is not run twice.
    s->unlinkStatus = AIBinder_unlinkToDeath(s->proxy, s->recipient, cookie);
    // Deletes the recipient while its own callback is running. The caller must still be able to
    // run onUnlinked for this link afterwards.
    AIBinder_DeathRecipient_delete(s->recipient);
    s->recipient = nullptr;
  });
  AIBinder_DeathRecipient_setOnUnlinked(
      state.recipient, [](void* cookie) { static_cast<Reentrant*>(cookie)->unlinked++; });
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy_, state.recipient, &state));
  binder_host::markProxyDead(proxy_);
  EXPECT_EQ(1, state.died);
  EXPECT_EQ(1, state.unlinked);  // after onBinderDied, even though the recipient is gone
  EXPECT_EQ(STATUS_NAME_NOT_FOUND, state.unlinkStatus);
}

// Death on one thread, deletion of one recipient and unlinks through another on others: each
// link still ends exactly once and the callbacks of one link come in order.
TEST_F(DeathTest, DeathRacesWithDeleteAndUnlink) {
  for (int round = 0; round < 100; ++round) {
    Journal journal;
    std::vector<Slot> slots;
    for (int i = 0; i < 16; ++i) slots.push_back({&journal, i});
    // Identifiers 100 to 199, apart from the 1 that SetUp uses on the same connection.
    AIBinder* proxy = binder_host::newProxy(connection_, 100 + static_cast<uint64_t>(round));
    AIBinder_DeathRecipient* deleted = AIBinder_DeathRecipient_new(onDied);
    AIBinder_DeathRecipient* unlinked = AIBinder_DeathRecipient_new(onDied);
    AIBinder_DeathRecipient_setOnUnlinked(deleted, onUnlinked);
    AIBinder_DeathRecipient_setOnUnlinked(unlinked, onUnlinked);
    for (int i = 0; i < 16; ++i) {
      // Cookies 0 to 7 race death against unlinking, and 8 to 15 race death against deletion.
      // Linking finishes before the threads start, so a failed assertion cannot return past a
      // joinable thread.
      ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(proxy, i < 8 ? unlinked : deleted,
                                                &slots[static_cast<size_t>(i)]));
    }
    std::atomic<bool> go{false};
    std::thread death([&] {
      // Spins rather than blocks, so that both threads and the delete below start as close
      // together as possible.
      while (!go) {
      }
      binder_host::markProxyDead(proxy);
    });
    std::thread unlink([&] {
      while (!go) {
      }
      for (int i = 0; i < 8; ++i) {
        // The status is ignored because both are right: success if this thread gets to the link
        // first, not found if death did.
        AIBinder_unlinkToDeath(proxy, unlinked, &slots[static_cast<size_t>(i)]);
      }
    });
    go = true;
    AIBinder_DeathRecipient_delete(deleted);
    death.join();
    unlink.join();
    // Must wait for the join, because the unlinking thread uses this recipient until it ends.
    AIBinder_DeathRecipient_delete(unlinked);
    for (int i = 0; i < 16; ++i) {
      Events events = journal.of(i);
      // Either the link was ended without a death or death ran both callbacks in order. A missing
      // or repeated unlinked event, or a died event after it, matches neither list.
      EXPECT_TRUE(events == (Events{"unlinked"}) || events == (Events{"died", "unlinked"}))
          << "cookie " << i << " round " << round;
    }
    AIBinder_decStrong(proxy);
  }
}

}  // namespace
