// SharedRefBase ownership and the interface bases of binder_interface_utils.h.
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Checks shared ownership through SharedRefBase and the local and proxy interface bases built on
// it. An Echo makes its binder on demand in createBinder, and that binder holds the object in
// turn, so lifetimes are watched through counters and flags the destructors write into the test's
// locals. Those locals must therefore outlive the objects. A call runs from BpEcho through a
// parcel to echoTransact, which looks up the object behind the binder and calls echo on it.
class Counted : public ndk::SharedRefBase {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { (*destroyed_)++; }

 private:
  int* destroyed_;
};

TEST(SharedRefBaseTest, RefJoinsTheOwnerGroupOfMake) {
  int destroyed = 0;
  std::shared_ptr<Counted> made = ndk::SharedRefBase::make<Counted>(&destroyed);
  std::shared_ptr<Counted> again = made->ref<Counted>();
  EXPECT_EQ(made, again);
  // Both pointers count in one control block. A second block would show a count of 1 here and
  // delete the object twice later.
  EXPECT_EQ(2, made.use_count());
  made.reset();
  EXPECT_EQ(0, destroyed);
  again.reset();
  EXPECT_EQ(1, destroyed);
}

TEST(SharedRefBaseDeathTest, DestroyingAnObjectNeverOwnedAborts) {
  // The block runs in a child process, so the expected abort does not end the test program.
  EXPECT_DEATH(
      {
        int destroyed = 0;
        Counted onStack(&destroyed);
      },
      "no ref created");
}

// A minimal interface with a local and a remote side.
class IEcho : public ndk::ICInterface {
 public:
  static const char* descriptor() { return "test.IEcho"; }
  virtual int32_t echo(int32_t value) = 0;
};

binder_status_t echoTransact(AIBinder* binder, transaction_code_t, const AParcel* in,
                             AParcel* out) {
  std::shared_ptr<ndk::ICInterface> object =
      ndk::ICInterface::ICInterfaceData::getInterface(binder);
  // A binder created with null arguments, as in the last test, has no object to call.
  if (object == nullptr) return STATUS_DEAD_OBJECT;
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status != STATUS_OK) return status;
  // The downcast holds because the objects put behind a binder of echoClass come from BnEcho,
  // which derives from IEcho.
  return AParcel_writeInt32(out, std::static_pointer_cast<IEcho>(object)->echo(value));
}

AIBinder_Class* echoClass() {
  // The static is initialized once even under concurrent first calls, so all binders made here
  // share one class object.
  static AIBinder_Class* clazz = ndk::ICInterface::defineClass(IEcho::descriptor(), echoTransact);
  return clazz;
}

class BnEcho : public ndk::BnCInterface<IEcho> {
 protected:
  ndk::SpAIBinder createBinder() override {
    created++;
    // The pointer passes through void*, so it must be converted to the very base that getInterface
    // reads back; another base of the object could have a different address.
    return ndk::SpAIBinder(AIBinder_new(echoClass(), static_cast<ICInterface*>(this)));
  }

 public:
  int created = 0;
};

class Echo : public BnEcho {
 public:
  explicit Echo(bool* destroyed) : destroyed_(destroyed) {}
  ~Echo() override { *destroyed_ = true; }
  int32_t echo(int32_t value) override { return value * 2; }
  binder_status_t dump(int fd, const char**, uint32_t) override {
    dumpedTo = fd;
    return STATUS_OK;
  }
  int dumpedTo = -1;

 private:
  bool* destroyed_;
};

class BpEcho : public ndk::BpCInterface<IEcho> {
 public:
  explicit BpEcho(const ndk::SpAIBinder& remote) : BpCInterface(remote) {}
  int32_t echo(int32_t value) override {
    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(asBinder().get(), &in) != STATUS_OK) return -1;
    AParcel_writeInt32(in, value);
    AParcel* out = nullptr;
    // The transaction takes over the request and clears `in` even when it fails, so the error path
    // has nothing to delete.
    if (AIBinder_transact(asBinder().get(), FIRST_CALL_TRANSACTION, &in, &out, 0) != STATUS_OK) {
      return -1;
    }
    int32_t result = -1;
    AParcel_readInt32(out, &result);
    // The reply belongs to the caller after a successful transaction.
    AParcel_delete(out);
    return result;
  }
};

TEST(BnCInterfaceTest, AsBinderIsTheSameBinderWhileHeldAndANewOneAfter) {
  bool destroyed = false;
  std::shared_ptr<Echo> echo = ndk::SharedRefBase::make<Echo>(&destroyed);
  AIBinder* first = nullptr;
  {
    ndk::SpAIBinder a = echo->asBinder();
    ndk::SpAIBinder b = echo->asBinder();
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, echo->created);
    // A raw pointer without a reference: it is valid only while `a` or `b` is in scope.
    first = a.get();
    EXPECT_FALSE(AIBinder_isRemote(first));
    EXPECT_FALSE(echo->isRemote());
    // The binder holds the object.
    EXPECT_EQ(echo, ndk::ICInterface::ICInterfaceData::getInterface(first));
  }
  ndk::SpAIBinder again = echo->asBinder();
  // The object does not own its binder. When `a` and `b` went, that binder died, so asBinder had
  // to call createBinder a second time.
  EXPECT_EQ(2, echo->created);
  ASSERT_NE(nullptr, again.get());
  EXPECT_FALSE(destroyed);
  // The binder and `echo` each own the object, so both must let go before the flag can turn true.
  again.set(nullptr);
  echo.reset();
  EXPECT_TRUE(destroyed);
}

TEST(BnCInterfaceTest, ConcurrentAsBinderCallsShareOneBinder) {
  bool destroyed = false;
  std::shared_ptr<Echo> echo = ndk::SharedRefBase::make<Echo>(&destroyed);
  // Holding this reference throughout keeps the binder alive, so the 8 threads with 100 calls each
  // get the same one and `same` ends at 800.
  ndk::SpAIBinder first = echo->asBinder();
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (echo->asBinder() == first) same++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(800, same);
  EXPECT_EQ(1, echo->created);
}

TEST(BnCInterfaceTest, TheBinderKeepsTheObjectAlive) {
  bool destroyed = false;
  ndk::SpAIBinder binder;
  {
    std::shared_ptr<Echo> echo = ndk::SharedRefBase::make<Echo>(&destroyed);
    binder = echo->asBinder();
  }
  EXPECT_FALSE(destroyed);
  // A local binder behind the proxy-side class.
  std::shared_ptr<BpEcho> proxy = ndk::SharedRefBase::make<BpEcho>(binder);
  // The 7 is written to a parcel, read by echoTransact, doubled by Echo and read back as 14.
  EXPECT_EQ(14, proxy->echo(7));
  EXPECT_FALSE(proxy->isRemote());
  binder.set(nullptr);
  EXPECT_FALSE(destroyed);  // `proxy` still holds it
  proxy.reset();
  EXPECT_TRUE(destroyed);
}

TEST(BnCInterfaceTest, DumpReachesTheObjectThroughTheBinder) {
  bool destroyed = false;
  std::shared_ptr<Echo> echo = ndk::SharedRefBase::make<Echo>(&destroyed);
  ndk::SpAIBinder binder = echo->asBinder();
  EXPECT_EQ(STATUS_OK, AIBinder_dump(binder.get(), 2, nullptr, 0));
  EXPECT_EQ(2, echo->dumpedTo);
  auto proxy = ndk::SharedRefBase::make<BpEcho>(binder);
  // Cleared so that the 1 expected below can only come from the dump through the proxy.
  echo->dumpedTo = -1;
  EXPECT_EQ(STATUS_OK, proxy->dump(1, nullptr, 0));
  EXPECT_EQ(1, echo->dumpedTo);
}

TEST(ICInterfaceDataTest, CallbacksWithoutAnObjectAnswerDeadObject) {
  using Data = ndk::ICInterface::ICInterfaceData;
  EXPECT_EQ(nullptr, Data::onCreate(nullptr));
  Data::onDestroy(nullptr);
  EXPECT_EQ(nullptr, Data::getInterface(nullptr));
  EXPECT_EQ(STATUS_DEAD_OBJECT, Data::onDump(nullptr, 1, nullptr, 0));
  EXPECT_EQ(STATUS_DEAD_OBJECT, Data::handleShellCommand(nullptr, 0, 1, 2, nullptr, 0));
  // A binder of the interface class made without an object has no user data.
  ndk::SpAIBinder empty(AIBinder_new(echoClass(), nullptr));
  EXPECT_EQ(nullptr, Data::getInterface(empty.get()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, Data::onDump(empty.get(), 1, nullptr, 0));
  EXPECT_EQ(STATUS_DEAD_OBJECT, Data::handleShellCommand(empty.get(), 0, 1, 2, nullptr, 0));
}

}  // namespace
