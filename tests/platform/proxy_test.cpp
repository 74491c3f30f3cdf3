// Proxies driven through a scripted Connection: identity, class association, transactions,
// release and death.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_connection.h"
#include "seam/binder_internal.h"
#include "test_binder.h"

namespace {

using binder_test::FakeConnection;

// The same value that FakeConnection answers from its descriptor, so a connection built with one
// handles this code itself and its handler does not see it.
constexpr transaction_code_t kInterface = 0x5f4e5446;
constexpr transaction_code_t kPing = 0x5f504e47;
constexpr transaction_code_t kDump = 0x5f444d50;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_shared<FakeConnection>("test.IFoo");
    proxy_ = binder_host::newProxy(connection_, 7);
    ASSERT_NE(nullptr, proxy_);
  }
  void TearDown() override {
    // Null after a test has dropped the last reference itself.
    if (proxy_ != nullptr) AIBinder_decStrong(proxy_);
  }

  std::shared_ptr<FakeConnection> connection_;
  AIBinder* proxy_ = nullptr;
};

TEST_F(ProxyTest, IsARemoteBinderWithoutUserDataOrClass) {
  EXPECT_TRUE(AIBinder_isRemote(proxy_));
  EXPECT_TRUE(AIBinder_isAlive(proxy_));
  EXPECT_EQ(nullptr, AIBinder_getUserData(proxy_));
  EXPECT_EQ(nullptr, AIBinder_getClass(proxy_));
  EXPECT_EQ(1, AIBinder_debugGetRefCount(proxy_));
  std::shared_ptr<binder_host::Connection> connection;
  binder_host::ObjectId id = 0;
  ASSERT_TRUE(binder_host::proxyTarget(proxy_, &connection, &id));
  EXPECT_EQ(connection_, connection);
  EXPECT_EQ(7u, id);
  EXPECT_EQ(nullptr, binder_host::newProxy(nullptr, 1));
}

TEST_F(ProxyTest, ProxyTargetIsFalseForLocalAndNull) {
  binder_test::Tracker tracker;
  AIBinder* local = AIBinder_new(binder_test::fooClass(), &tracker);
  std::shared_ptr<binder_host::Connection> connection;
  // A recognisable starting value: a refused lookup must leave both outputs as they were.
  binder_host::ObjectId id = 99;
  EXPECT_FALSE(binder_host::proxyTarget(local, &connection, &id));
  EXPECT_FALSE(binder_host::proxyTarget(nullptr, &connection, &id));
  EXPECT_EQ(nullptr, connection);
  EXPECT_EQ(99u, id);
  AIBinder_decStrong(local);
}

TEST_F(ProxyTest, PrepareNeedsAClass) {
  AParcel* in = nullptr;
  // The request starts with the class's descriptor, so without an associated class there is
  // nothing to prepare and in stays null.
  EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_prepareTransaction(proxy_, &in));
  EXPECT_EQ(nullptr, in);
}

TEST_F(ProxyTest, AssociatesOnceWithAClassOfTheRemoteDescriptor) {
  struct Case {
    const char* name;
    const AIBinder_Class* clazz;
    bool expected;
  };
  // The rows run in order on one proxy and build on each other. Refusing barClass leaves the proxy
  // free for fooClass; from then on the class is fixed, so the twin is refused although its
  // descriptor matches.
  const Case cases[] = {
      {"other descriptor", binder_test::barClass(), false},
      {"remote descriptor", binder_test::fooClass(), true},
      {"same class again", binder_test::fooClass(), true},
      {"same descriptor, other class", binder_test::fooTwinClass(), false},
      {"null class", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, AIBinder_associateClass(proxy_, c.clazz)) << c.name;
  }
  EXPECT_EQ(binder_test::fooClass(), AIBinder_getClass(proxy_));
  // The descriptor was asked of the peer once and remembered.
  EXPECT_EQ(1, connection_->callsWithCode(kInterface));
}

TEST_F(ProxyTest, ConcurrentAssociationsAskOnceAndAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  // The threads share one unassociated proxy. Each must succeed, whichever of them asked the peer,
  // and one query must serve the eight.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (AIBinder_associateClass(proxy_, binder_test::fooClass())) accepted++;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(8, accepted);
  EXPECT_EQ(1, connection_->callsWithCode(kInterface));
}

TEST_F(ProxyTest, DeadProxiesCannotBeAssociated) {
  // Marked before the descriptor was asked for, so the refusal cannot come from a remembered
  // answer, and the peer is not asked at all.
  binder_host::markProxyDead(proxy_);
  EXPECT_FALSE(AIBinder_associateClass(proxy_, binder_test::fooClass()));
  EXPECT_EQ(0, connection_->callsWithCode(kInterface));
}

TEST(ProxyAssociationTest, AFailedDescriptorQueryIsNotRemembered) {
  auto connection = std::make_shared<FakeConnection>();  // INTERFACE goes to the handler
  int asked = 0;
  connection->setHandler([&](binder_host::ObjectId, transaction_code_t code, const AParcel&,
                             AParcel* reply) -> binder_status_t {
    EXPECT_EQ(kInterface, code);
    // The first query fails and is counted as 1. The second association asks again, gets the name
    // and makes 2; the third is served from memory, so asked stays at 2.
    if (++asked == 1) return STATUS_FAILED_TRANSACTION;
    return AParcel_writeString(reply, "test.IFoo", 9);
  });
  AIBinder* proxy = binder_host::newProxy(connection, 1);
  EXPECT_FALSE(AIBinder_associateClass(proxy, binder_test::fooClass()));
  EXPECT_EQ(nullptr, AIBinder_getClass(proxy));
  EXPECT_TRUE(AIBinder_associateClass(proxy, binder_test::fooClass()));
  EXPECT_TRUE(AIBinder_associateClass(proxy, binder_test::fooClass()));
  EXPECT_EQ(2, asked);
  AIBinder_decStrong(proxy);
}

// A peer that, asked for the descriptor, first calls back into the asking thread with the same
// proxy (which that thread associates too) must not deadlock the thread on its own query. Run
// in a child process, so that a deadlock is reported instead of hanging the test binary.
TEST(ProxyAssociationTest, ANestedAssociationOfTheSameProxyDoesNotDeadlock) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto connection = std::make_shared<FakeConnection>();  // INTERFACE goes to the handler
    AIBinder* proxy = binder_host::newProxy(connection, 1);
    // Shared by both levels, which run on one thread. The outer query makes it 1 and starts the
    // nested association; that one's query makes it 2 and is answered at once. After that the
    // outer query gets its reply.
    int asked = 0;
    bool nestedAssociated = false;
    connection->setHandler([&](binder_host::ObjectId, transaction_code_t code, const AParcel&,
                               AParcel* reply) -> binder_status_t {
      if (code != kInterface) return STATUS_UNKNOWN_TRANSACTION;
      // The nested transaction arrives on the asking thread and associates the same proxy.
      if (++asked == 1) nestedAssociated = AIBinder_associateClass(proxy, binder_test::fooClass());
      return AParcel_writeString(reply, "test.IFoo", 9);
    });
    bool outer = AIBinder_associateClass(proxy, binder_test::fooClass());
    bool ok = outer && nestedAssociated && asked == 2 &&
              AIBinder_getClass(proxy) == binder_test::fooClass();
    AIBinder_decStrong(proxy);
    // _exit skips the exit handlers and buffered output inherited from the test program, so the
    // child reports through its status alone.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  // 3000 rounds of 10 ms give the child about 30 seconds; a child that ends sooner ends the loop
  // sooner.
  for (int i = 0; i < 3000 && done == 0; ++i) {  // a safety net against the deadlock
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the nested association deadlocked";
  }
  // A child that crashed was ended by a signal and has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the outer or the nested association failed";
}

TEST(ProxyAssociationTest, AMalformedDescriptorReplyIsRefused) {
  auto connection = std::make_shared<FakeConnection>();
  // The lone int32 1000 reads as the length of a string with no characters behind it.
  connection->setHandler(
      [](binder_host::ObjectId, transaction_code_t, const AParcel&,
         AParcel* reply) -> binder_status_t { return AParcel_writeInt32(reply, 1000); });
  AIBinder* proxy = binder_host::newProxy(connection, 1);
  EXPECT_FALSE(AIBinder_associateClass(proxy, binder_test::fooClass()));
  AIBinder_decStrong(proxy);
}

TEST_F(ProxyTest, AProxyOfADeadConnectionIsNotAlive) {
  // The proxy itself is not marked dead here. The connection's state alone makes the liveness
  // check, the association and the ping fail.
  connection_->setAlive(false);
  EXPECT_FALSE(AIBinder_isAlive(proxy_));
  EXPECT_FALSE(AIBinder_associateClass(proxy_, binder_test::fooClass()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_ping(proxy_));
}

TEST_F(ProxyTest, TransactSendsThePreparedRequestAndReturnsThePeersReply) {
  connection_->setHandler([](binder_host::ObjectId, transaction_code_t, const AParcel& in,
                             AParcel* reply) -> binder_status_t {
    // Skip the token (policy, work source, header, 9-unit descriptor = 12 + 4 + 20 bytes).
    EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(&in, 36));
    int32_t value = 0;
    EXPECT_EQ(STATUS_OK, AParcel_readInt32(&in, &value));
    return AParcel_writeInt32(reply, value * 3);
  });
  ASSERT_TRUE(AIBinder_associateClass(proxy_, binder_test::fooClass()));
  AParcel* in = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy_, &in));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 5));
  AParcel* out = nullptr;
  ASSERT_EQ(STATUS_OK, AIBinder_transact(proxy_, 3, &in, &out, FLAG_CLEAR_BUF));
  // The call consumes the request and clears the caller's pointer, so the request must not be
  // deleted here.
  EXPECT_EQ(nullptr, in);
  ASSERT_NE(nullptr, out);
  int32_t result = 0;
  EXPECT_EQ(STATUS_OK, AParcel_readInt32(out, &result));
  EXPECT_EQ(15, result);
  AParcel_delete(out);

  std::vector<FakeConnection::Call> calls = connection_->calls();
  ASSERT_EQ(2u, calls.size());  // INTERFACE, then the call
  EXPECT_EQ(7u, calls[1].target);
  EXPECT_EQ(3u, calls[1].code);
  EXPECT_EQ(binder_flags_t{FLAG_CLEAR_BUF}, calls[1].flags);
  // 36 bytes of token plus the 4 of the int32.
  EXPECT_EQ(40u, calls[1].data.size());
}

TEST_F(ProxyTest, TransportErrorsPassThroughWithoutAReply) {
  ASSERT_TRUE(AIBinder_associateClass(proxy_, binder_test::fooClass()));
  for (binder_status_t error : {STATUS_UNKNOWN_TRANSACTION, STATUS_BAD_TYPE,
                                STATUS_FAILED_TRANSACTION, STATUS_DEAD_OBJECT}) {
    connection_->setHandler([error](binder_host::ObjectId, transaction_code_t, const AParcel&,
                                    AParcel* reply) -> binder_status_t {
      // A reply written before the failure must not reach the caller.
      AParcel_writeInt32(reply, 1);
      return error;
    });
    AParcel* in = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy_, &in));
    // A pointer that is neither null nor valid, so the null seen after the call proves that
    // transact wrote it.
    AParcel* out = reinterpret_cast<AParcel*>(0x1);
    EXPECT_EQ(error, AIBinder_transact(proxy_, 1, &in, &out, 0));
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(nullptr, out);
  }
}

TEST_F(ProxyTest, DeadProxiesFailEveryCallWithoutReachingTheConnection) {
  ASSERT_TRUE(AIBinder_associateClass(proxy_, binder_test::fooClass()));
  AParcel* in = nullptr;
  // Prepared while the proxy is alive, so that the transact itself meets the dead proxy; the
  // request is consumed even so.
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy_, &in));
  binder_host::markProxyDead(proxy_);
  EXPECT_FALSE(AIBinder_isAlive(proxy_));
  // The association already made a call, hence the comparison with an earlier count and not with
  // zero.
  size_t before = connection_->calls().size();
  AParcel* out = nullptr;
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_transact(proxy_, 1, &in, &out, 0));
  EXPECT_EQ(nullptr, in);
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_ping(proxy_));
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_dump(proxy_, 1, nullptr, 0));
  EXPECT_EQ(before, connection_->calls().size());
}

TEST_F(ProxyTest, PingTravelsThroughTheConnection) {
  // Without a handler the fake would answer STATUS_UNKNOWN_TRANSACTION. No class is associated: a
  // ping does not need one.
  connection_->setHandler([](binder_host::ObjectId, transaction_code_t, const AParcel&,
                             AParcel*) -> binder_status_t { return STATUS_OK; });
  EXPECT_EQ(STATUS_OK, AIBinder_ping(proxy_));
  EXPECT_EQ(1, connection_->callsWithCode(kPing));
}

TEST_F(ProxyTest, DumpSendsTheDescriptorAndArguments) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::vector<std::string> args;
  // Reads the request in the order it is laid out: descriptor, count, then the strings. The
  // descriptor it reads is its own to close, apart from the fds[1] that the test closes later.
  connection_->setHandler([&](binder_host::ObjectId, transaction_code_t code, const AParcel& in,
                              AParcel*) -> binder_status_t {
    EXPECT_EQ(kDump, code);
    int fd = -1;
    binder_status_t status = AParcel_readParcelFileDescriptor(&in, &fd);
    if (status != STATUS_OK) return status;
    EXPECT_EQ(1, write(fd, "r", 1));
    close(fd);
    int32_t count = 0;
    EXPECT_EQ(STATUS_OK, AParcel_readInt32(&in, &count));
    for (int32_t i = 0; i < count; ++i) {
      std::string value;
      EXPECT_EQ(STATUS_OK,
                AParcel_readString(&in, &value, [](void* data, int32_t length, char** buffer) {
                  // The length counts the terminator, and -1 stands for null. For bc it is 3: the
                  // string is resized to 2, and the terminator lands on the zero that std::string
                  // keeps behind its last character.
                  if (length < 1) return false;
                  auto* s = static_cast<std::string*>(data);
                  s->resize(static_cast<size_t>(length) - 1);
                  *buffer = &(*s)[0];
                  return true;
                }));
      args.push_back(value);
    }
    return STATUS_OK;
  });
  const char* argv[] = {"a", "bc"};
  EXPECT_EQ(STATUS_OK, AIBinder_dump(proxy_, fds[1], argv, 2));
  close(fds[1]);
  char c = 0;
  // The byte shows that the descriptor the handler received leads to the same pipe.
  EXPECT_EQ(1, read(fds[0], &c, 1));
  EXPECT_EQ('r', c);
  close(fds[0]);
  EXPECT_EQ((std::vector<std::string>{"a", "bc"}), args);
  EXPECT_EQ(STATUS_BAD_VALUE, AIBinder_dump(proxy_, -1, nullptr, 0));
}

TEST_F(ProxyTest, LastReferenceTellsTheConnectionExactlyOnce) {
  AIBinder_Weak* weak = AIBinder_Weak_new(proxy_);
  // A balanced pair leaves the first reference in place, so nothing is released yet.
  AIBinder_incStrong(proxy_);
  AIBinder_decStrong(proxy_);
  EXPECT_TRUE(connection_->released().empty());
  EXPECT_TRUE(binder_host::weakRefersTo(weak, proxy_));
  // Kept to compare addresses after the proxy is gone; it is not dereferenced.
  const AIBinder* gone = proxy_;
  AIBinder_decStrong(proxy_);
  proxy_ = nullptr;
  auto released = connection_->released();
  ASSERT_EQ(1u, released.size());
  EXPECT_EQ(7u, released[0].first);
  EXPECT_EQ(gone, released[0].second);
  EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
  AIBinder_Weak_delete(weak);
}

// A transport's proxy table promotes weak references while applications drop theirs: the
// connection hears of the release once, after every promotion that succeeded has been given back.
TEST(ProxyReleaseTest, ReleaseRacesWithPromotion) {
  for (int round = 0; round < 50; ++round) {
    auto connection = std::make_shared<FakeConnection>();
    AIBinder* proxy = binder_host::newProxy(connection, 5);
    AIBinder_Weak* weak = AIBinder_Weak_new(proxy);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // Spins until the flag is set, so the promotions start close to the moment the main
        // reference is dropped.
        while (!go) {
        }
        for (int i = 0; i < 100; ++i) {
          AIBinder* strong = AIBinder_Weak_promote(weak);
          // Null is final: once the last strong reference is gone, no later promotion can succeed.
          if (strong == nullptr) break;
          // While this thread holds a strong reference the proxy cannot have been released, so the
          // list must still be empty.
          EXPECT_TRUE(connection->released().empty());
          AIBinder_decStrong(strong);
        }
      });
    }
    go = true;
    AIBinder_decStrong(proxy);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1u, connection->released().size());
    // Deleted after the joins, because the threads promote from it.
    AIBinder_Weak_delete(weak);
  }
}

TEST_F(ProxyTest, WeakRefersOnlyToItsOwnBinder) {
  AIBinder* other = binder_host::newProxy(connection_, 7);  // same object id, another proxy
  AIBinder_Weak* weak = AIBinder_Weak_new(proxy_);
  EXPECT_TRUE(binder_host::weakRefersTo(weak, proxy_));
  // other has the same connection and object id, so the match must be on the binder itself and not
  // on its target.
  EXPECT_FALSE(binder_host::weakRefersTo(weak, other));
  EXPECT_FALSE(binder_host::weakRefersTo(nullptr, proxy_));
  EXPECT_FALSE(binder_host::weakRefersTo(weak, nullptr));
  AIBinder_Weak_delete(weak);
  AIBinder_decStrong(other);
}

TEST(VintfTest, MarkingIsVisibleToTheParcelCode) {
  binder_test::Tracker tracker;
  AIBinder* binder = AIBinder_new(binder_test::fooClass(), &tracker);
  // A new binder starts without the mark, and a null binder counts as unmarked.
  EXPECT_FALSE(binder_host::isVintf(binder));
  AIBinder_markVintfStability(binder);
  EXPECT_TRUE(binder_host::isVintf(binder));
  EXPECT_FALSE(binder_host::isVintf(nullptr));
  AIBinder_decStrong(binder);
}

}  // namespace
