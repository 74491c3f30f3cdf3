// The registry over the socket transport's service directory: one socket file per name, stale
// files of dead services, removal at a normal exit, the directory's permissions and the
// same-user rule. The driver transport has none of these (its names live in the service
// manager only).
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "echo_process.h"
#include "echo_protocol.h"
#include "local_binder.h"
#include "transport_param.h"

namespace binder_test {
namespace {

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

class SocketTransportRegistry : public SocketTransportTest {};

TEST_F(SocketTransportRegistry, ANameIsOneFileInsideTheDirectory) {
  EchoProcess service(uniqueName("vendor.zorva.hardware.securecamera.ISecureCamera"));
  ASSERT_NE(service.binder().get(), nullptr);
  std::string file = service.instance();
  file.replace(file.rfind('/'), 1, "%2F");
  struct stat info;
  ASSERT_EQ(0, lstat((serviceDir() + "/" + file).c_str(), &info));
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(SocketTransportRegistry, AStaleEntryOfADeadServiceIsReplaced) {
  std::string name = uniqueName("stale");
  {
    EchoProcess service(name);
    ASSERT_NE(service.binder().get(), nullptr);
  }  // killed: its socket file stays behind
  std::string file = name;
  file.replace(file.rfind('/'), 1, "%2F");
  EXPECT_TRUE(exists(serviceDir() + "/" + file));
  EXPECT_FALSE(AServiceManager_isDeclared(name.c_str()));
  EXPECT_EQ(nullptr, AServiceManager_checkService(name.c_str()));
  LocalObject object;
  ASSERT_EQ(EX_NONE, AServiceManager_addService(object.binder(), name.c_str()));
  EXPECT_TRUE(AServiceManager_isDeclared(name.c_str()));
}

TEST_F(SocketTransportRegistry, ANormalExitRemovesTheSocketFile) {
  std::string name = uniqueName("leaving");
  ASSERT_EQ(0, runEchoProgram({name, "exit"}));
  std::string file = name;
  file.replace(file.rfind('/'), 1, "%2F");
  EXPECT_FALSE(exists(serviceDir() + "/" + file));
}

TEST_F(SocketTransportRegistry, AnUntrustedDirectoryIsRefused) {
  ASSERT_EQ(0, chmod(serviceDir().c_str(), 0777));
  LocalObject object;
  EXPECT_EQ(EX_SECURITY, AServiceManager_addService(object.binder(), "anything"));
  EXPECT_EQ(nullptr, AServiceManager_checkService("anything"));
  ASSERT_EQ(0, chmod(serviceDir().c_str(), 0700));
}

TEST_F(SocketTransportRegistry, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  EchoProcess service(uniqueName("guarded"));
  ASSERT_NE(service.binder().get(), nullptr);
  // Let the other user reach the socket at all; the service itself must refuse it.
  std::string file = service.instance();
  file.replace(file.rfind('/'), 1, "%2F");
  ASSERT_EQ(0, chmod(serviceDir().c_str(), 0711));
  ASSERT_EQ(0, chmod((serviceDir() + "/" + file).c_str(), 0777));

  int errors[2];
  ASSERT_EQ(0, pipe2(errors, O_CLOEXEC));
  // The program starts as root, so it may live where the other user cannot reach (a 0700
  // home holding the build), and takes the other uid before it looks the name up.
  const char* program = echoServiceProgram();
  pid_t child = fork();
  if (child == 0) {
    dup2(errors[1], 2);
    execl(program, program, "--as-uid", "65534", service.instance().c_str(), "lookup", nullptr);
    _exit(11);
  }
  close(errors[1]);
  std::string said;
  char buffer[256];
  ssize_t got;
  while ((got = read(errors[0], buffer, sizeof(buffer))) > 0) {
    said.append(buffer, static_cast<size_t>(got));
  }
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(kEchoExitNotFound, WEXITSTATUS(status)) << said;  // not found, because refused
  EXPECT_NE(
      said.find("\": refused by the service: uid 65534 is neither this service's user nor root"),
      std::string::npos)
      << said;
  // The service goes on serving its own user.
  ndk::SpAIBinder again(AServiceManager_checkService(service.instance().c_str()));
  EXPECT_EQ(STATUS_OK, AIBinder_ping(again.get()));
}

}  // namespace
}  // namespace binder_test
