// Weak references: promotion while the binder lives, failure after, and races with the last
// strong reference.
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_binder.h"

namespace {

using binder_test::Tracker;

TEST(BinderWeakTest, PromoteGivesAReferenceOnlyWhileTheBinderLives) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  AIBinder_Weak* weak = AIBinder_Weak_new(binder);
  AIBinder_Weak* clone = AIBinder_Weak_clone(weak);
  ASSERT_NE(nullptr, weak);
  ASSERT_NE(nullptr, clone);

  AIBinder* promoted = AIBinder_Weak_promote(weak);
  EXPECT_EQ(binder, promoted);
  EXPECT_EQ(2, AIBinder_debugGetRefCount(binder));
  AIBinder_decStrong(promoted);
  AIBinder_decStrong(binder);
  EXPECT_EQ(1, tracker.destroyed);

  EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
  EXPECT_EQ(nullptr, AIBinder_Weak_promote(clone));
  AIBinder_Weak_delete(weak);
  AIBinder_Weak_delete(clone);
}

TEST(BinderWeakTest, NullIsAccepted) {
  EXPECT_EQ(nullptr, AIBinder_Weak_new(nullptr));
  EXPECT_EQ(nullptr, AIBinder_Weak_promote(nullptr));
  EXPECT_EQ(nullptr, AIBinder_Weak_clone(nullptr));
  AIBinder_Weak_delete(nullptr);
}

// The pattern of an interface object that keeps a weak reference to its own binder and frees it
// from the binder's onDestroy.
TEST(BinderWeakTest, WeakMayBeDeletedFromOnDestroy) {
  struct Holder {
    AIBinder_Weak* weak = nullptr;
    int destroyed = 0;
  };
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "test.ISelfWeak", [](void* args) { return args; },
      [](void* userData) {
        auto* holder = static_cast<Holder*>(userData);
        EXPECT_EQ(nullptr, AIBinder_Weak_promote(holder->weak));
        AIBinder_Weak_delete(holder->weak);
        holder->weak = nullptr;
        holder->destroyed++;
      },
      [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
        return STATUS_OK;
      });
  Holder holder;
  AIBinder* binder = AIBinder_new(clazz, &holder);
  holder.weak = AIBinder_Weak_new(binder);
  AIBinder_decStrong(binder);
  EXPECT_EQ(1, holder.destroyed);
  EXPECT_EQ(nullptr, holder.weak);
}

// Many threads promote while the owner drops the last reference: each promotion either gets a
// live binder or null, and the binder is destroyed exactly once, after the last holder.
TEST(BinderWeakTest, PromoteRacesWithTheLastReference) {
  for (int round = 0; round < 50; ++round) {
    Tracker tracker;
    AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    std::atomic<bool> go{false};
    std::atomic<int> sawDestroyed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i) {
          AIBinder* strong = AIBinder_Weak_promote(weak);
          if (strong == nullptr) break;
          if (tracker.destroyed.load() != 0) sawDestroyed++;
          EXPECT_EQ(&tracker, AIBinder_getUserData(strong));
          AIBinder_decStrong(strong);
        }
      });
    }
    go = true;
    AIBinder_decStrong(binder);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
    EXPECT_EQ(1, tracker.destroyed);
    EXPECT_EQ(0, sawDestroyed);
    AIBinder_Weak_delete(weak);
  }
}

}  // namespace
