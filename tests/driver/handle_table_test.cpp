// The reference and death-notice commands the handle table sends for the proxies it makes,
// checked command by command through a recording writer (the driver itself cannot run here).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_protocol.h"
#include "driver/handle_table.h"
#include "driver/return_reader.h"
#include "seam/binder_internal.h"

namespace binder_host::driver {
namespace {

// The commands as readable words: "acquire 5", "death 5 #1", ...
std::vector<std::string> describe(const CommandBuffer& commands) {
  std::vector<std::string> out;
  size_t pos = 0;
  Return r;
  while (readReturn(commands.data(), commands.size(), &pos, &r) == ReadResult::kReturn) {
    uint32_t handle = 0;
    uint64_t cookie = 0;
    if (r.size >= 4) std::memcpy(&handle, r.payload, 4);
    if (r.size >= 12) std::memcpy(&cookie, r.payload + 4, 8);
    switch (r.code) {
      case kBcAcquire:
        out.push_back("acquire " + std::to_string(handle));
        break;
      case kBcRelease:
        out.push_back("release " + std::to_string(handle));
        break;
      case kBcRequestDeathNotification:
        out.push_back("death " + std::to_string(handle) + " #" + std::to_string(cookie));
        break;
      case kBcClearDeathNotification:
        out.push_back("clear " + std::to_string(handle) + " #" + std::to_string(cookie));
        break;
      default:
        out.push_back("other");
        break;
    }
  }
  return out;
}

class NullConnection : public Connection {
 public:
  binder_status_t transact(ObjectId, transaction_code_t, const AParcel&, AParcel*,
                           binder_flags_t) override {
    return STATUS_DEAD_OBJECT;
  }
  void proxyReleased(ObjectId target, const AIBinder* proxy) override {
    if (table != nullptr) table->proxyReleased(static_cast<uint32_t>(target), proxy);
  }
  bool isAlive() const override { return true; }
  HandleTable* table = nullptr;
};

class HandleTableTest : public ::testing::Test {
 protected:
  HandleTableTest()
      : table_([this](const CommandBuffer& c) {
          for (std::string& line : describe(c)) sent_.push_back(std::move(line));
        }) {
    connection_->table = &table_;
  }
  ~HandleTableTest() override { connection_->table = nullptr; }

  AIBinder* proxy(uint32_t handle, bool* dead = nullptr) {
    bool ignored = false;
    return table_.proxyFor(connection_, handle, dead != nullptr ? dead : &ignored);
  }

  std::vector<std::string> sent_;
  std::shared_ptr<NullConnection> connection_ = std::make_shared<NullConnection>();
  HandleTable table_;
};

TEST_F(HandleTableTest, FirstProxyAcquiresAndWatchesItsHandle) {
  AIBinder* first = proxy(5);
  AIBinder* same = proxy(5);
  EXPECT_EQ(first, same);  // one proxy per handle while it lives
  EXPECT_EQ(sent_, (std::vector<std::string>{"acquire 5", "death 5 #1"}));
  AIBinder_decStrong(same);
  AIBinder_decStrong(first);
  EXPECT_EQ(sent_,
            (std::vector<std::string>{"acquire 5", "death 5 #1", "clear 5 #1", "release 5"}));
  EXPECT_EQ(table_.handleCount(), 0u);
  EXPECT_EQ(table_.cookieCount(), 1u);  // until the driver confirms the clear
  table_.clearDone(1);
  EXPECT_EQ(table_.cookieCount(), 0u);
}

TEST_F(HandleTableTest, ContextManagerIsNeverCountedOrWatched) {
  AIBinder* manager = proxy(0);
  ASSERT_NE(manager, nullptr);
  AIBinder_decStrong(manager);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(table_.handleCount(), 0u);
}

TEST_F(HandleTableTest, DeathReachesTheLiveProxyOnce) {
  AIBinder* watched = proxy(7);
  AIBinder* dead = table_.deadBinder(1);
  EXPECT_EQ(dead, watched);
  AIBinder_decStrong(dead);
  EXPECT_EQ(table_.deadBinder(99), nullptr);  // an unknown cookie names nothing
  // A proxy made after the death learns that the object is dead.
  bool isDead = false;
  AIBinder* again = proxy(7, &isDead);
  EXPECT_TRUE(isDead);
  AIBinder_decStrong(again);
  AIBinder_decStrong(watched);
  // After a death nothing is left to clear: only the reference goes.
  EXPECT_EQ(sent_, (std::vector<std::string>{"acquire 7", "death 7 #1", "release 7"}));
  EXPECT_EQ(table_.cookieCount(), 0u);
}

TEST_F(HandleTableTest, DeadReplyMarksTheHandleDead) {
  AIBinder* target = proxy(4);
  AIBinder* marked = table_.markDead(4);
  EXPECT_EQ(marked, target);
  AIBinder_decStrong(marked);
  EXPECT_EQ(table_.markDead(12), nullptr);
  AIBinder_decStrong(target);
}

}  // namespace
}  // namespace binder_host::driver
