// The access policy for names, with services and clients running as real, different users (the
// tests run as root; each child takes its uid before it touches the registry). The names come
// from tests/support/policy/binder_test.policy: binder.test.policy/given/* is registered by uid
// 54321 and found by 54322; binder.test.policy/rooted/* is root's, found by everybody.
//
// Over sockets the case's registry is shared (sticky, as /run/binder) and every process reads
// the test policy; over the driver binder-servicemanager reads it (tools/vm/driver-tests.sh
// starts it with BINDER_POLICY_DIR) and decides by the uid the kernel reports.
#include <android/binder_status.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "echo_process.h"
#include "echo_protocol.h"
#include "temp_dir.h"
#include "transport_param.h"

namespace binder_test {
namespace {

constexpr uid_t kRegistrant = 54321;  // may register binder.test.policy/given/*
constexpr uid_t kCaller = 54322;      // may find binder.test.policy/given/*
constexpr uid_t kStranger = 54323;    // may do neither

std::string given() {
  return uniqueName("binder.test.policy/given");
}

std::vector<std::string> asUid(uid_t uid, const std::string& name, const char* mode) {
  std::vector<std::string> argv = {echoServiceProgram()};
  if (uid != 0) argv.insert(argv.end(), {"--as-uid", std::to_string(uid)});
  argv.insert(argv.end(), {name, mode});
  return argv;
}

class PolicyFixture : public CrossProcessTest {
 protected:
  void setUpFor(Transport transport) {
    enter(transport);
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run services and clients as other users";
    if (transport == Transport::kSockets) {
      // Shared, as the system registry is: every user may make a name's directory in it.
      ASSERT_EQ(0, chmod(serviceDir().c_str(), 01777));
      // The test policy, in a folder of trusted modes whatever the checkout's umask was.
      std::ifstream source(BINDER_TEST_POLICY);
      std::stringstream text;
      text << source.rdbuf();
      policy_ = policyFolder(text.str());
      setenv("BINDER_POLICY_DIR", policy_->path().c_str(), 1);
    }
  }

  // A folder of trusted modes holding one policy file with `text`.
  static std::unique_ptr<TempDir> policyFolder(const std::string& text) {
    auto folder = std::make_unique<TempDir>("binder-policy");
    EXPECT_EQ(0, chmod(folder->path().c_str(), 0755));
    const std::string file = folder->path() + "/test.policy";
    std::ofstream(file) << text;
    EXPECT_EQ(0, chmod(file.c_str(), 0644));
    return folder;
  }

  // The echo service as `uid`, serving `name` once it said so; null (with a failure) if not.
  std::unique_ptr<ChildProcess> serve(uid_t uid, const std::string& name,
                                      const std::vector<std::string>& env = {}) {
    std::unique_ptr<ChildProcess> service = ChildProcess::start(asUid(uid, name, "announce"), env);
    std::string line;
    if (service == nullptr || !service->readLine(&line) || line != "published") {
      ADD_FAILURE() << "uid " << uid << " could not serve " << name << ": "
                    << (service != nullptr ? describeWaitStatus(service->wait()) : "not started");
      return nullptr;
    }
    return service;
  }

  // What a lookup of `name` and a kWhoCalls as `uid` came to: "status 0 uid U" or
  // "status S <reason>".
  std::string ask(uid_t uid, const std::string& name, const std::vector<std::string>& env = {}) {
    std::unique_ptr<ChildProcess> client = ChildProcess::start(asUid(uid, name, "ask"), env);
    std::string line;
    if (client == nullptr || !client->readLine(&line)) line = "(no answer)";
    if (client != nullptr) client->wait();
    return line;
  }

  static std::string status(binder_status_t s) { return "status " + std::to_string(s) + " "; }

 private:
  std::unique_ptr<TempDir> policy_;
};

class AccessPolicy : public PolicyFixture, public testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override { setUpFor(GetParam()); }
};

TEST_P(AccessPolicy, OnlyTheGivenUserMayRegisterAName) {
  const std::string name = given();
  EXPECT_EQ(exitCode(runToEnd(asUid(kStranger, name, "exit"))), kEchoExitRefused);
  EXPECT_EQ(exitCode(runToEnd(asUid(0, given(), "exit"))), kEchoExitRefused)
      << "the policy names the registrant; root is no exception";
  std::unique_ptr<ChildProcess> service = serve(kRegistrant, name);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ask(kCaller, name), "status 0 uid " + std::to_string(kCaller));
}

TEST_P(AccessPolicy, AnAllowedCallerIsServedAsItsUidARefusedOneIsDeniedAndRootIsServed) {
  const std::string name = given();
  std::unique_ptr<ChildProcess> service = serve(kRegistrant, name);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ask(kCaller, name), "status 0 uid " + std::to_string(kCaller));
  const std::string refused = ask(kStranger, name);
  EXPECT_EQ(refused.rfind(status(STATUS_PERMISSION_DENIED), 0), 0u) << refused;
  EXPECT_NE(refused.find("refused by policy"), std::string::npos) << refused;
  // Root reaches any service, whatever the rule's callers.
  EXPECT_EQ(ask(0, name), "status 0 uid 0");
}

INSTANTIATE_TRANSPORT_SUITE(AccessPolicy);

// What only the socket transport has: socket files, name directories, and processes that could
// skip their own checks (a hostile one may ignore the policy files; BINDER_POLICY_DIR naming a
// folder that does not exist gives it no rules at all).
class SocketTransportAccessPolicy : public PolicyFixture {
 protected:
  void SetUp() override { setUpFor(Transport::kSockets); }
  const std::vector<std::string> kNoPolicy = {"BINDER_POLICY_DIR=/nonexistent-binder-policy"};
};

TEST_F(SocketTransportAccessPolicy, ASquatterCannotCaptureANameItWasNotGiven) {
  const std::string name = given();
  std::unique_ptr<ChildProcess> squatter = serve(kStranger, name, kNoPolicy);
  ASSERT_NE(squatter, nullptr);
  // Its directory and socket are there, but clients do not take its word for the name.
  const std::string found = ask(kCaller, name);
  EXPECT_EQ(found.rfind(status(STATUS_NAME_NOT_FOUND), 0), 0u) << found;
  EXPECT_NE(found.find("nobody allowed serves it"), std::string::npos) << found;
  EXPECT_NE(found.find("uid " + std::to_string(kStranger)), std::string::npos) << found;
  EXPECT_EQ(ask(0, name).rfind(status(STATUS_NAME_NOT_FOUND), 0), 0u) << "root trusted it";
  // Nor can it slip a socket into the directory of a name its rightful user serves.
  const std::string mine = given();
  std::unique_ptr<ChildProcess> service = serve(kRegistrant, mine);
  ASSERT_NE(service, nullptr);
  const std::string fileName = "binder.test.policy%2Fgiven%2F" + mine.substr(mine.rfind('/') + 1);
  struct stat info;
  ASSERT_EQ(0, stat((serviceDir() + "/" + fileName).c_str(), &info));
  EXPECT_EQ(info.st_uid, kRegistrant);
  EXPECT_EQ(info.st_mode & 07777, 0711u) << "others may not add or replace files in it";
}

TEST_F(SocketTransportAccessPolicy, RootTakesBackANameASquatterServes) {
  const std::string name = uniqueName("binder.test.policy/rooted");
  std::unique_ptr<ChildProcess> squatter = serve(kStranger, name, kNoPolicy);
  ASSERT_NE(squatter, nullptr);
  std::unique_ptr<ChildProcess> service = serve(0, name);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ask(kCaller, name), "status 0 uid " + std::to_string(kCaller));
}

// A squatter may also put a symbolic link or a file where the name's directory belongs.
TEST_F(SocketTransportAccessPolicy, RootTakesBackANameASquatterFilledWithALinkOrAFile) {
  for (bool link : {true, false}) {
    const std::string name = uniqueName("binder.test.policy/rooted");
    const std::string place =
        serviceDir() + "/binder.test.policy%2Frooted%2F" + name.substr(name.rfind('/') + 1);
    if (link) {
      ASSERT_EQ(0, symlink(serviceDir().c_str(), place.c_str()));
    } else {
      std::ofstream(place) << "squat";
    }
    ASSERT_EQ(0, lchown(place.c_str(), kStranger, kStranger));
    EXPECT_EQ(ask(kCaller, name).rfind(status(STATUS_NAME_NOT_FOUND), 0), 0u);
    std::unique_ptr<ChildProcess> service = serve(0, name);
    ASSERT_NE(service, nullptr) << (link ? "link" : "file");
    EXPECT_EQ(ask(kCaller, name), "status 0 uid " + std::to_string(kCaller));
  }
}

// The service's own check at accept, on the caller's SO_PEERCRED: a caller whose policy files
// say that everybody may call gets no further.
TEST_F(SocketTransportAccessPolicy, ACallerThatBendsThePolicyIsRefusedByTheService) {
  const std::string name = given();
  std::unique_ptr<ChildProcess> service = serve(kRegistrant, name);
  ASSERT_NE(service, nullptr);
  std::unique_ptr<TempDir> lenient = policyFolder("binder.test.policy/given/* 54321 *\n");
  const std::string refused = ask(kStranger, name, {"BINDER_POLICY_DIR=" + lenient->path()});
  EXPECT_EQ(refused.rfind(status(STATUS_PERMISSION_DENIED), 0), 0u) << refused;
  EXPECT_NE(refused.find("refused by policy of the service"), std::string::npos) << refused;
  EXPECT_EQ(ask(kCaller, name), "status 0 uid " + std::to_string(kCaller));
}

// The per-user registry of another user (mode 0700, the user's): root, naming it, reaches the
// service there.
TEST_F(SocketTransportAccessPolicy, RootReachesAServiceInAUsersOwnRegistry) {
  TempDir own("binder-user");
  ASSERT_EQ(0, chown(own.path().c_str(), kRegistrant, kRegistrant));
  const std::vector<std::string> env = {"BINDER_SERVICE_DIR=" + own.path()};
  const std::string name = uniqueName("binder.test.free");
  std::unique_ptr<ChildProcess> service = serve(kRegistrant, name, env);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ask(0, name, env), "status 0 uid 0");
}

// A private registry is one user's own: the policy governs only what others can see, so a
// developer may run any service there.
TEST_F(SocketTransportAccessPolicy, APrivateRegistryKeepsTheSameUserRule) {
  ASSERT_EQ(0, chmod(serviceDir().c_str(), 0700));
  const std::string name = given();
  EXPECT_EQ(exitCode(runToEnd(asUid(0, name, "exit"))), 0);
}

TEST_F(SocketTransportAccessPolicy, WithoutARuleAServiceTakesItsOwnUserAndRoot) {
  const std::string name = uniqueName("binder.test.free");
  std::unique_ptr<ChildProcess> service = serve(kRegistrant, name);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ask(0, name), "status 0 uid 0");
  EXPECT_EQ(ask(kRegistrant, name), "status 0 uid " + std::to_string(kRegistrant));
  const std::string refused = ask(kCaller, name);
  // The caller does not trust a service of another user either, so it never connects.
  EXPECT_EQ(refused.rfind(status(STATUS_NAME_NOT_FOUND), 0), 0u) << refused;
  EXPECT_NE(refused.find("neither this process's user nor root"), std::string::npos) << refused;
}

}  // namespace
}  // namespace binder_test
