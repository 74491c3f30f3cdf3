// The node table: the references the driver announces on local binders, what they keep alive,
// and when a node's record may be forgotten.
#include <gtest/gtest.h>

#include "driver/node_table.h"

namespace binder_host::driver {
namespace {

int gDestroyed = 0;

void* onCreate(void* args) {
  return args;
}
void onDestroy(void*) {
  ++gDestroyed;
}
binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_OK;
}

AIBinder* newLocal() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.driver.INode", onCreate, onDestroy, onTransact);
  return AIBinder_new(clazz, nullptr);
}

TEST(NodeTableTest, StrongReferenceOfTheDriverKeepsTheBinderAlive) {
  NodeTable nodes;
  gDestroyed = 0;
  AIBinder* binder = newLocal();
  NodeKey key;
  ASSERT_TRUE(nodes.beginSend(binder, &key));
  EXPECT_EQ(key.cookie, reinterpret_cast<uint64_t>(binder));
  ASSERT_TRUE(nodes.incWeak(key.ptr));
  ASSERT_TRUE(nodes.incStrong(key.ptr));
  nodes.endSend(key.ptr);
  AIBinder_decStrong(binder);  // the sender's own reference
  EXPECT_EQ(gDestroyed, 0);

  AIBinder* found = nodes.lookup(key.ptr, key.cookie);
  EXPECT_EQ(found, binder);
  AIBinder_decStrong(found);
  EXPECT_EQ(nodes.lookup(key.ptr, key.cookie + 8), nullptr);  // the cookie must match too

  AIBinder* release = nullptr;
  ASSERT_TRUE(nodes.decStrong(key.ptr, &release));
  ASSERT_EQ(release, binder);
  AIBinder_decStrong(release);
  EXPECT_EQ(gDestroyed, 1);
  // A weak reference alone keeps the record, but the binder is gone.
  EXPECT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.lookup(key.ptr, key.cookie), nullptr);
  ASSERT_TRUE(nodes.decWeak(key.ptr));
  EXPECT_EQ(nodes.size(), 0u);
}

TEST(NodeTableTest, RecordOutlivesCountsWhileASendIsInFlight) {
  NodeTable nodes;
  AIBinder* binder = newLocal();
  NodeKey first;
  ASSERT_TRUE(nodes.beginSend(binder, &first));
  ASSERT_TRUE(nodes.incWeak(first.ptr));
  NodeKey second;
  ASSERT_TRUE(nodes.beginSend(binder, &second));
  EXPECT_EQ(second.ptr, first.ptr);
  nodes.endSend(first.ptr);
  // The driver drops its reference while the second send is still being made: the record must
  // stay, for the driver announces the new reference during that send.
  ASSERT_TRUE(nodes.decWeak(first.ptr));
  EXPECT_EQ(nodes.size(), 1u);
  ASSERT_TRUE(nodes.incWeak(second.ptr));
  nodes.endSend(second.ptr);
  EXPECT_EQ(nodes.size(), 1u);
  ASSERT_TRUE(nodes.decWeak(second.ptr));
  EXPECT_EQ(nodes.size(), 0u);
  AIBinder_decStrong(binder);
}

TEST(NodeTableTest, UnknownOrUnbalancedAnnouncementsAreRefused) {
  NodeTable nodes;
  AIBinder* release = nullptr;
  EXPECT_FALSE(nodes.incWeak(0x1234));
  EXPECT_FALSE(nodes.incStrong(0x1234));
  EXPECT_FALSE(nodes.decStrong(0x1234, &release));
  EXPECT_FALSE(nodes.decWeak(0x1234));
  AIBinder* binder = newLocal();
  NodeKey key;
  ASSERT_TRUE(nodes.beginSend(binder, &key));
  EXPECT_FALSE(nodes.decStrong(key.ptr, &release));  // nothing was announced
  EXPECT_FALSE(nodes.decWeak(key.ptr));
  EXPECT_EQ(release, nullptr);
  nodes.endSend(key.ptr);
  EXPECT_EQ(nodes.size(), 0u);
  AIBinder_decStrong(binder);
}

TEST(NodeTableTest, ContextManagerNodeIsHeldForGood) {
  NodeTable nodes;
  gDestroyed = 0;
  AIBinder* binder = newLocal();
  NodeKey key;
  ASSERT_TRUE(nodes.publishPermanent(binder, &key));
  AIBinder_decStrong(binder);
  EXPECT_EQ(gDestroyed, 0);
  AIBinder* found = nodes.lookup(key.ptr, key.cookie);
  EXPECT_EQ(found, binder);
  AIBinder_decStrong(found);
  EXPECT_EQ(nodes.size(), 1u);
}

}  // namespace
}  // namespace binder_host::driver
