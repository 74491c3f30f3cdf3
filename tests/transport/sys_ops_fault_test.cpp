// System calls of the socket transport that fail on demand (installSysOps): each failure ends in
// a clear answer to the caller, leaks no descriptor and leaves no socket file behind, and the
// transport works again once the fault is gone. White-box: links the static library.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "echo_process.h"
#include "local_binder.h"
#include "process_counts.h"
#include "socket/sys_ops.h"
#include "transport_param.h"

namespace binder_test {
namespace {

using binder_host::socket_transport::installSysOps;
using binder_host::socket_transport::SysOps;

enum class Op { kNone, kSocket, kSocketPair, kConnect, kBind, kListen, kAccept, kOpen };

const char* opName(Op op) {
  switch (op) {
    case Op::kNone:
      return "none";
    case Op::kSocket:
      return "socket";
    case Op::kSocketPair:
      return "socketpair";
    case Op::kConnect:
      return "connect";
    case Op::kBind:
      return "bind";
    case Op::kListen:
      return "listen";
    case Op::kAccept:
      return "accept4";
    case Op::kOpen:
      return "open";
  }
  return "?";
}

// Real system calls, except that the chosen one fails with the chosen errno a given number of
// times. Lives for the whole process: transport threads may still be inside one of its calls
// after a test has installed the real ones again.
class FailingOps final : public SysOps {
 public:
  void arm(Op op, int error, int times) {
    error_.store(error);
    left_.store(times);
    op_.store(op);
  }
  void disarm() { op_.store(Op::kNone); }
  int failures() const { return failures_.load(); }
  void resetCount() { failures_.store(0); }

  int socket(int domain, int type, int protocol) override {
    return fail(Op::kSocket) ? -1 : SysOps::socket(domain, type, protocol);
  }
  int socketPair(int domain, int type, int protocol, int fds[2]) override {
    return fail(Op::kSocketPair) ? -1 : SysOps::socketPair(domain, type, protocol, fds);
  }
  int connect(int fd, const sockaddr* address, socklen_t length) override {
    return fail(Op::kConnect) ? -1 : SysOps::connect(fd, address, length);
  }
  int bind(int fd, const sockaddr* address, socklen_t length) override {
    return fail(Op::kBind) ? -1 : SysOps::bind(fd, address, length);
  }
  int listen(int fd, int backlog) override {
    return fail(Op::kListen) ? -1 : SysOps::listen(fd, backlog);
  }
  int accept4(int fd, sockaddr* address, socklen_t* length, int flags) override {
    return fail(Op::kAccept) ? -1 : SysOps::accept4(fd, address, length, flags);
  }
  int open(const char* path, int flags) override {
    return fail(Op::kOpen) ? -1 : SysOps::open(path, flags);
  }

 private:
  bool fail(Op op) {
    if (op_.load() != op) return false;
    if (left_.fetch_sub(1) <= 0) return false;
    failures_.fetch_add(1);
    errno = error_.load();
    return true;
  }

  std::atomic<Op> op_{Op::kNone};
  std::atomic<int> error_{0};
  std::atomic<int> left_{0};
  std::atomic<int> failures_{0};
};

FailingOps& failingOps() {
  static FailingOps* ops = new FailingOps();
  return *ops;
}

class SocketTransportSysOpsFault : public SocketTransportTest {
 protected:
  void SetUp() override {
    SocketTransportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    failingOps().disarm();
    failingOps().resetCount();
    installSysOps(&failingOps());
  }
  void TearDown() override {
    failingOps().disarm();
    installSysOps(nullptr);
  }

  // Whether the socket file of `name` (a uniqueName: "base/N", filed as "base%2FN") is there.
  bool exists(const std::string& name) const {
    std::string file = name;
    file.replace(file.find('/'), 1, "%2F");
    struct stat info;
    return lstat((serviceDir() + "/" + file).c_str(), &info) == 0;
  }
};

struct PublishCase {
  Op op;
  int error;
  binder_exception_t expected;
};

// Publishing a name: a failed step is refused with its exception, and nothing stays behind.
TEST_F(SocketTransportSysOpsFault, APublishThatFailsLeavesNothingBehind) {
  const PublishCase cases[] = {
      {Op::kOpen, EACCES, EX_SECURITY},  // the directory lock
      {Op::kSocket, EMFILE, EX_ILLEGAL_STATE},
      {Op::kBind, EACCES, EX_ILLEGAL_STATE},
      {Op::kListen, ENOBUFS, EX_ILLEGAL_STATE},
  };
  for (const PublishCase& c : cases) {
    SCOPED_TRACE(opName(c.op));
    LocalObject object;
    std::string name = uniqueName("refused");
    int before = openFdCount();
    failingOps().arm(c.op, c.error, 1);
    EXPECT_EQ(c.expected, AServiceManager_addService(object.binder(), name.c_str()));
    EXPECT_EQ(1, failingOps().failures());
    failingOps().disarm();
    failingOps().resetCount();
    EXPECT_EQ(before, openFdCount());
    EXPECT_FALSE(exists(name));
    EXPECT_EQ(nullptr, AServiceManager_checkService(name.c_str()));
    // Nothing of the failed attempt stands in the way of the next.
    EXPECT_EQ(EX_NONE, AServiceManager_addService(object.binder(), name.c_str()));
    EXPECT_TRUE(exists(name));
  }
}

// Reaching a service: a lookup that cannot make its socket or its first channel is null, keeps
// no descriptor of the attempt, and the next lookup works.
TEST_F(SocketTransportSysOpsFault, ALookupThatCannotConnectIsNullAndTheNextWorks) {
  const struct {
    Op op;
    int error;
  } cases[] = {{Op::kNone, 0},
               {Op::kSocket, EMFILE},
               {Op::kConnect, ECONNREFUSED},
               {Op::kConnect, EAGAIN},
               {Op::kSocketPair, EMFILE}};
  int sessionFds = -1;  // what one working session holds, from the first round
  for (const auto& c : cases) {
    SCOPED_TRACE(opName(c.op));
    // A live session is reused: each round reaches a service of its own.
    EchoProcess service(uniqueName("reach"));
    ASSERT_TRUE(eventually([&] { return AServiceManager_isDeclared(service.instance().c_str()); }));
    int before = openFdCount();
    if (c.op != Op::kNone) {
      failingOps().arm(c.op, c.error, 1);
      EXPECT_EQ(nullptr, AServiceManager_checkService(service.instance().c_str()));
      EXPECT_EQ(1, failingOps().failures());
      failingOps().disarm();
      failingOps().resetCount();
    }
    ndk::SpAIBinder found(AServiceManager_checkService(service.instance().c_str()));
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(STATUS_OK, AIBinder_ping(found.get()));
    if (sessionFds < 0) sessionFds = openFdCount() - before;
    EXPECT_EQ(sessionFds, openFdCount() - before);
    found.set(nullptr);
    service.kill();
    EXPECT_TRUE(eventually([&] { return openFdCount() == before; }));
  }
}

// A listener that runs out of descriptors goes on accepting, and its clients get through.
TEST_F(SocketTransportSysOpsFault, AListenerOutOfDescriptorsGoesOnAccepting) {
  LocalObject object;
  std::string name = uniqueName("accept");
  failingOps().arm(Op::kAccept, EMFILE, 3);
  ASSERT_EQ(EX_NONE, AServiceManager_addService(object.binder(), name.c_str()));
  EXPECT_EQ(0, runEchoProgram({name, "lookup"}));  // from another process
  EXPECT_EQ(3, failingOps().failures());
}

}  // namespace
}  // namespace binder_test
