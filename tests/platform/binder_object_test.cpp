// Local binders through the public API: classes, creation, user data, reference counts,
// association.
#include <android/binder_ibinder.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "test_binder.h"

namespace {

using binder_test::Tracker;

// These three callbacks do nothing; they exist so that a class can be defined with valid, non-null
// functions.
void* createNothing(void*) {
  return nullptr;
}
void destroyNothing(void*) {}
binder_status_t transactNothing(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_OK;
}

TEST(BinderClassTest, DefineRefusesAnyNullArgument) {
  struct Case {
    const char* descriptor;
    AIBinder_Class_onCreate onCreate;
    AIBinder_Class_onDestroy onDestroy;
    AIBinder_Class_onTransact onTransact;
  };
  // Each row nulls exactly one argument and keeps the other three valid, so a refusal can be
  // traced to that argument.
  const Case cases[] = {
      {nullptr, createNothing, destroyNothing, transactNothing},
      {"d", nullptr, destroyNothing, transactNothing},
      {"d", createNothing, nullptr, transactNothing},
      {"d", createNothing, destroyNothing, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, AIBinder_Class_define(c.descriptor, c.onCreate, c.onDestroy, c.onTransact));
  }
}

TEST(BinderClassTest, KeepsACopyOfTheDescriptor) {
  char descriptor[] = "test.ICopied";
  // Classes live for the rest of the process; keep it reachable.
  static AIBinder_Class* clazz =
      AIBinder_Class_define(descriptor, createNothing, destroyNothing, transactNothing);
  ASSERT_NE(nullptr, clazz);
  // Overwrites the 12 letters and leaves the terminator, so a class that had kept the caller's
  // pointer would now return twelve x's.
  std::memset(descriptor, 'x', sizeof(descriptor) - 1);
  EXPECT_STREQ("test.ICopied", AIBinder_Class_getDescriptor(clazz));
}

TEST(LocalBinderTest, NewRefusesNullClass) {
  // Without a class there are no callbacks to run, so creation fails with null.
  EXPECT_EQ(nullptr, AIBinder_new(nullptr, nullptr));
}

TEST(LocalBinderTest, LifetimeRunsOnCreateOnceAndOnDestroyAtTheLastReference) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  ASSERT_NE(nullptr, binder);
  EXPECT_EQ(1, tracker.created);
  // The user data is what onCreate returned for the argument given to AIBinder_new, here the
  // tracker's own address.
  EXPECT_EQ(&tracker, AIBinder_getUserData(binder));
  EXPECT_EQ(binder_test::fooClass(), AIBinder_getClass(binder));
  EXPECT_FALSE(AIBinder_isRemote(binder));
  EXPECT_TRUE(AIBinder_isAlive(binder));
  // A new binder comes with one reference that belongs to the caller.
  EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));

  // Two more references make 3, and giving both back returns to the first one, with onDestroy
  // still not run.
  AIBinder_incStrong(binder);
  AIBinder_incStrong(binder);
  EXPECT_EQ(3, AIBinder_debugGetRefCount(binder));
  AIBinder_decStrong(binder);
  AIBinder_decStrong(binder);
  EXPECT_EQ(0, tracker.destroyed);
  // This gives back the creation reference. The count reaches zero and onDestroy runs within the
  // call, so binder must not be used afterwards.
  AIBinder_decStrong(binder);
  EXPECT_EQ(1, tracker.destroyed);
  EXPECT_EQ(1, tracker.created);
}

TEST(LocalBinderTest, NullIsHandledByEveryQuery) {
  AIBinder_incStrong(nullptr);
  AIBinder_decStrong(nullptr);
  // The answer is -1, which no live binder can have as a count; zero could be taken for one.
  EXPECT_EQ(-1, AIBinder_debugGetRefCount(nullptr));
  EXPECT_EQ(nullptr, AIBinder_getClass(nullptr));
  EXPECT_EQ(nullptr, AIBinder_getUserData(nullptr));
  EXPECT_FALSE(AIBinder_isRemote(nullptr));
  EXPECT_FALSE(AIBinder_isAlive(nullptr));
  // Calls that return a status report the null, while the plain queries above answer null or
  // false.
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_ping(nullptr));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_dump(nullptr, 1, nullptr, 0));
  AIBinder_markVintfStability(nullptr);
}

TEST(LocalBinderTest, CountsFromManyThreadsDestroyExactlyOnce) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The reference is taken before the thread starts. If the thread took it itself, the main
    // thread's decStrong below could destroy the binder first.
    AIBinder_incStrong(binder);  // each thread owns one reference and gives it back at the end
    threads.emplace_back([binder] {
      for (int i = 0; i < 1000; ++i) {
        AIBinder_incStrong(binder);
        AIBinder_decStrong(binder);
      }
      AIBinder_decStrong(binder);
    });
  }
  // The creation reference goes back while threads may still be running, so the last release can
  // happen on any of the nine threads.
  AIBinder_decStrong(binder);
  for (std::thread& t : threads) t.join();
  // Read after the joins, when all 1 + 8 + 8000 references have been given back and no thread can
  // still touch the tracker.
  EXPECT_EQ(1, tracker.destroyed);
}

TEST(LocalBinderTest, AssociateClassAcceptsOnlyItsOwnClass) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  struct Case {
    const char* name;
    AIBinder* binder;
    const AIBinder_Class* clazz;
    bool expected;
  };
  // A local binder is tied to the class object it was created with, not to the descriptor's text:
  // the twin class has the same name and is still refused.
  const Case cases[] = {
      {"own class", binder, binder_test::fooClass(), true},
      {"other descriptor", binder, binder_test::barClass(), false},
      {"same descriptor, other class", binder, binder_test::fooTwinClass(), false},
      {"null class", binder, nullptr, false},
      {"null binder", nullptr, binder_test::fooClass(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, AIBinder_associateClass(c.binder, c.clazz)) << c.name;
    // A refused association must leave the binder's class as it was.
    EXPECT_EQ(binder_test::fooClass(), AIBinder_getClass(binder)) << c.name;
  }
  AIBinder_decStrong(binder);
}

TEST(LocalBinderTest, PingIsAnsweredLocally) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  EXPECT_EQ(STATUS_OK, AIBinder_ping(binder));
  AIBinder_decStrong(binder);
}

TEST(LocalBinderTest, DeathLinksAreRefusedForLocalBinders) {
  Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  // A lambda without captures converts to the plain function pointer the recipient takes; it is
  // never expected to run here.
  AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {});
  ASSERT_NE(nullptr, recipient);
  // A local binder lives in the same process as its user, so there is no remote death to report
  // and both link and unlink are refused.
  EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_linkToDeath(binder, recipient, nullptr));
  EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_unlinkToDeath(binder, recipient, nullptr));
  // Null arguments get their own error, distinct from the refusal of a local binder, for each
  // argument of both calls.
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_linkToDeath(nullptr, recipient, nullptr));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_linkToDeath(binder, nullptr, nullptr));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_unlinkToDeath(nullptr, recipient, nullptr));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_unlinkToDeath(binder, nullptr, nullptr));
  EXPECT_EQ(nullptr, AIBinder_DeathRecipient_new(nullptr));
  AIBinder_DeathRecipient_delete(recipient);
  // Deleting a null recipient is a no-op.
  AIBinder_DeathRecipient_delete(nullptr);
  AIBinder_decStrong(binder);
}

}  // namespace
