// Reference accounting of exported binders and received proxies, including a release that
// overtakes a reference sent back on another socket.
#include "socket/object_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "local_binder.h"

namespace binder_host {
namespace socket_transport {
namespace {

using binder_test::LocalObject;

void releaseAll(std::vector<AIBinder*>* binders) {
  for (AIBinder* binder : *binders) AIBinder_decStrong(binder);
  binders->clear();
}

TEST(ExportTableTest, HoldsOneReferenceUntilEverySendIsReleased) {
  LocalObject object;
  ExportTable table;
  uint64_t id = table.send(object.binder());
  EXPECT_EQ(id, table.send(object.binder()));
  EXPECT_EQ(2, AIBinder_debugGetRefCount(object.binder()));  // ours and the peer's

  std::vector<AIBinder*> toRelease;
  ASSERT_TRUE(table.release(id, 1, 0, &toRelease));
  EXPECT_TRUE(toRelease.empty());
  EXPECT_EQ(object.binder(), table.find(id));
  ASSERT_TRUE(table.release(id, 1, 0, &toRelease));
  ASSERT_EQ(toRelease.size(), 1u);
  releaseAll(&toRelease);
  EXPECT_EQ(1, AIBinder_debugGetRefCount(object.binder()));
  EXPECT_EQ(nullptr, table.find(id));

  // Sent again later, it gets a new id: old ids never come back.
  uint64_t again = table.send(object.binder());
  EXPECT_NE(again, id);
  table.clear(&toRelease);
  releaseAll(&toRelease);
}

struct BrokenRelease {
  const char* name;
  bool unknownId;
  uint64_t receipts;
};

void PrintTo(const BrokenRelease& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class ExportTableBrokenReleaseTest : public testing::TestWithParam<BrokenRelease> {};

TEST_P(ExportTableBrokenReleaseTest, IsRefused) {
  LocalObject object;
  ExportTable table;
  uint64_t id = table.send(object.binder());
  std::vector<AIBinder*> toRelease;
  EXPECT_FALSE(
      table.release(GetParam().unknownId ? id + 100 : id, GetParam().receipts, 0, &toRelease));
  EXPECT_TRUE(toRelease.empty());
  EXPECT_EQ(object.binder(), table.find(id));
  table.clear(&toRelease);
  releaseAll(&toRelease);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportTableBrokenReleaseTest,
                         testing::Values(BrokenRelease{"unknown", true, 1},
                                         BrokenRelease{"more_than_sent", false, 2}),
                         [](const testing::TestParamInfo<BrokenRelease>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST(ExportTableTest, ReleaseThatOvertakesASentBackReferenceWaitsForIt) {
  LocalObject object;
  ExportTable table;
  uint64_t id = table.send(object.binder());
  std::vector<AIBinder*> toRelease;
  // The peer sent our object back in a reply, dropped its proxy, and the release arrived first.
  ASSERT_TRUE(table.release(id, 1, 1, &toRelease));
  EXPECT_TRUE(toRelease.empty());
  AIBinder* back = table.takeBack(id, &toRelease);
  EXPECT_EQ(back, object.binder());
  ASSERT_EQ(toRelease.size(), 1u);  // now nothing of the peer's is outstanding
  releaseAll(&toRelease);
  AIBinder_decStrong(back);
  EXPECT_EQ(1, AIBinder_debugGetRefCount(object.binder()));
  EXPECT_EQ(nullptr, table.takeBack(id, &toRelease));
}

TEST(ExportTableTest, TakeBackOfAnUnknownIdFails) {
  ExportTable table;
  std::vector<AIBinder*> toRelease;
  EXPECT_EQ(nullptr, table.takeBack(77, &toRelease));
}

TEST(ProxyTableTest, OneProxyPerObjectWhileItLives) {
  ProxyTable table;
  int made = 0;
  LocalObject first;
  auto makeFirst = [&] {
    ++made;
    AIBinder_incStrong(first.binder());
    return first.binder();
  };
  AIBinder* a = table.receive(5, makeFirst);
  AIBinder* b = table.receive(5, makeFirst);
  EXPECT_EQ(a, b);
  EXPECT_EQ(1, made);

  // Released by someone else's pointer: not ours, nothing to tell.
  uint64_t receipts = 0;
  uint64_t sentBack = 0;
  LocalObject other;
  EXPECT_FALSE(table.released(5, other.binder(), &receipts, &sentBack));

  table.noteSentBack(5);
  ASSERT_TRUE(table.released(5, a, &receipts, &sentBack));
  EXPECT_EQ(2u, receipts);
  EXPECT_EQ(1u, sentBack);
  EXPECT_EQ(0u, table.size());
  AIBinder_decStrong(a);
  AIBinder_decStrong(b);
}

TEST(ProxyTableTest, ADyingProxyIsReplacedAndKeepsTheCount) {
  ProxyTable table;
  LocalObject first;
  LocalObject second;  // made before `first` goes, so it cannot reuse its address
  AIBinder* a = table.receive(3, [&] {
    AIBinder_incStrong(first.binder());
    return first.binder();
  });
  AIBinder_decStrong(a);
  // Once its last strong reference is gone the first object can no longer be promoted.
  first.reset();
  AIBinder* b = table.receive(3, [&] {
    AIBinder_incStrong(second.binder());
    return second.binder();
  });
  EXPECT_EQ(b, second.binder());
  uint64_t receipts = 0;
  uint64_t sentBack = 0;
  // The old proxy's release comes late and is ignored; the new one reports both receipts.
  EXPECT_FALSE(table.released(3, a, &receipts, &sentBack));
  ASSERT_TRUE(table.released(3, b, &receipts, &sentBack));
  EXPECT_EQ(2u, receipts);
  AIBinder_decStrong(b);
}

TEST(ProxyTableTest, TakeAllHandsOverTheLivingProxies) {
  ProxyTable table;
  LocalObject object;
  AIBinder* a = table.receive(1, [&] {
    AIBinder_incStrong(object.binder());
    return object.binder();
  });
  std::vector<AIBinder*> living;
  table.takeAll(&living);
  ASSERT_EQ(living.size(), 1u);
  EXPECT_EQ(living[0], a);
  EXPECT_EQ(0u, table.size());
  AIBinder_decStrong(living[0]);
  AIBinder_decStrong(a);
}

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
