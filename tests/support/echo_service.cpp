// The echo service of the cross-process tests, for either transport: publishes one IEcho object
// (echo_protocol.h) under the name it is given and serves it on the binder thread pool. Uses
// only the public binder API.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binder_platform_private.h"
#include "echo_protocol.h"
#include "inert_class.h"
#include "process_counts.h"

// Declared ahead of the unnamed namespace because kForward in serve needs the class, while the
// class is built from serve.
AIBinder_Class* echoClass();

namespace {

using namespace binder_test;

// What the calls share across the pool's threads; mutex guards the other fields. changed is used
// by both kRendezvous and kCrowd, each with a condition of its own, so it has to wake all waiters
// rather than one.
struct State {
  std::mutex mutex;
  std::vector<int32_t> record;
  std::vector<ndk::SpAIBinder> held;
  std::condition_variable changed;
  int32_t waiting = 0;  // calls in kRendezvous
  int32_t crowd = 0;    // calls in kCrowd now
  int32_t largestCrowd = 0;
};

State& state() {
  // Never deleted, so pool threads still in serve while the process exits do not meet a destroyed
  // State.
  static State* s = new State();
  return *s;
}

AIBinder_Class* callbackClass();
AIBinder_Class* objectClass();

// Calls kOnEvent on `callback` with 0..n-1 and returns the sum of the answers (or a status).
binder_status_t callCallback(AIBinder* callback, int32_t n, int32_t* sum) {
  if (!AIBinder_associateClass(callback, callbackClass())) return STATUS_BAD_TYPE;
  *sum = 0;
  // With clients that answer i * 2, n = 4 adds 0 + 2 + 4 + 6 and gives 12; n of 0 or less makes no
  // call and gives 0.
  for (int32_t i = 0; i < n; ++i) {
    AParcel* in = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(callback, &in);
    if (status != STATUS_OK) return status;
    AParcel_writeInt32(in, i);
    AParcel* out = nullptr;
    status = AIBinder_transact(callback, kOnEvent, &in, &out, 0);
    if (status != STATUS_OK) return status;
    int32_t answer = 0;
    status = AParcel_readInt32(out, &answer);
    AParcel_delete(out);
    if (status != STATUS_OK) return status;
    *sum += answer;
  }
  return STATUS_OK;
}

// Runs on several pool threads at once, so anything that outlives one call is kept in state()
// under its mutex. For a two-way call the returned status becomes the result of the caller's
// transaction, and the caller can use the reply only with STATUS_OK.
binder_status_t serve(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
  switch (code) {
    case kEcho: {
      int32_t value = 0;
      std::vector<uint8_t> bytes;
      binder_status_t status = AParcel_readInt32(in, &value);
      if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &bytes);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, value);
      if (status == STATUS_OK) status = ndk::AParcel_writeVector(out, bytes);
      return status;
    }
    case kFail: {
      int32_t status = 0;
      AParcel_readInt32(in, &status);
      return status;
    }
    case kEchoBinder: {
      ndk::SpAIBinder binder;
      binder_status_t status = AParcel_readStrongBinder(in, binder.getR());
      if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, binder.get());
      return status;
    }
    case kCallBack: {
      ndk::SpAIBinder callback;
      int32_t n = 0;
      binder_status_t status = AParcel_readStrongBinder(in, callback.getR());
      if (status == STATUS_OK) status = AParcel_readInt32(in, &n);
      int32_t sum = 0;
      // The caller is still waiting in its own transaction while these calls reach it, so its
      // process must be able to serve them meanwhile.
      if (status == STATUS_OK) status = callCallback(callback.get(), n, &sum);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, sum);
      return status;
    }
    case kCallBackLater: {
      ndk::SpAIBinder callback;
      int32_t n = 0;
      binder_status_t status = AParcel_readStrongBinder(in, callback.getR());
      if (status == STATUS_OK) status = AParcel_readInt32(in, &n);
      if (status != STATUS_OK) return status;
      // Captured by value: the thread outlives this call, and its copy of callback keeps the
      // strong reference. Nobody is left to take the sum or a failed status.
      std::thread([callback, n] {
        int32_t sum = 0;
        callCallback(callback.get(), n, &sum);
      }).detach();
      return STATUS_OK;
    }
    case kHold: {
      ndk::SpAIBinder binder;
      binder_status_t status = AParcel_readStrongBinder(in, binder.getR());
      if (status != STATUS_OK) return status;
      std::lock_guard<std::mutex> lock(state().mutex);
      state().held.push_back(binder);
      return STATUS_OK;
    }
    case kDropHeld: {
      // The binders are moved out under the lock and released after it, when dropped goes out of
      // scope. Giving up a last reference can destroy an object and run its class's destroy
      // function, which should not happen with the mutex held.
      std::vector<ndk::SpAIBinder> dropped;
      {
        std::lock_guard<std::mutex> lock(state().mutex);
        dropped.swap(state().held);
      }
      return STATUS_OK;
    }
    case kHeldCount: {
      std::lock_guard<std::mutex> lock(state().mutex);
      return AParcel_writeInt32(out, static_cast<int32_t>(state().held.size()));
    }
    case kReadFd: {
      ndk::ScopedFileDescriptor fd;
      int raw = -1;
      binder_status_t status = AParcel_readParcelFileDescriptor(in, &raw);
      if (status != STATUS_OK) return status;
      // The descriptor read from the parcel belongs to this call; fd closes it on return.
      fd.set(raw);
      std::vector<uint8_t> content(4096);
      // One read of at most 4096 bytes: a file of 10000 gives its first 4096. pread leaves alone
      // the file offset, which the sender's descriptor may share. A failed read gives an empty
      // array.
      ssize_t got = pread(fd.get(), content.data(), content.size(), 0);
      content.resize(got < 0 ? 0 : static_cast<size_t>(got));
      return ndk::AParcel_writeVector(out, content);
    }
    case kMakeFd: {
      std::vector<uint8_t> content;
      binder_status_t status = ndk::AParcel_readVector(in, &content);
      if (status != STATUS_OK) return status;
      int fd = memfd_create("test-service", MFD_CLOEXEC);
      if (fd < 0) return STATUS_NO_MEMORY;
      // A short write counts as failure too. Afterwards the file offset is at the end of the
      // content, and duplicates share it, so a receiver has to read from an explicit offset or
      // seek first.
      if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        close(fd);
        return STATUS_UNKNOWN_ERROR;
      }
      status = AParcel_writeParcelFileDescriptor(out, fd);
      close(fd);  // the parcel keeps its own duplicate
      return status;
    }
    case kRecordOneway: {
      int32_t value = 0;
      binder_status_t status = AParcel_readInt32(in, &value);
      if (status != STATUS_OK) return status;
      std::lock_guard<std::mutex> lock(state().mutex);
      state().record.push_back(value);
      return STATUS_OK;
    }
    case kGetRecord: {
      // Held over both steps, so the count matches the numbers that follow even while one-way
      // calls arrive.
      std::lock_guard<std::mutex> lock(state().mutex);
      AParcel_writeInt32(out, static_cast<int32_t>(state().record.size()));
      for (int32_t value : state().record) AParcel_writeInt32(out, value);
      return STATUS_OK;
    }
    case kWhoCalls:
      AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
      AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingPid()));
      return AParcel_writeInt32(out, static_cast<int32_t>(getpid()));
    case kFdCount:
      return AParcel_writeInt32(out, openFdCount());
    case kThreadCount:
      return AParcel_writeInt32(out, threadCount());
    case kForward: {
      ndk::SpAIBinder target;
      int32_t value = 0;
      std::vector<uint8_t> bytes;
      binder_status_t status = AParcel_readStrongBinder(in, target.getR());
      if (status == STATUS_OK) status = AParcel_readInt32(in, &value);
      if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &bytes);
      if (status != STATUS_OK) return status;
      if (!AIBinder_associateClass(target.get(), echoClass())) return STATUS_BAD_TYPE;
      AParcel* request = nullptr;
      status = AIBinder_prepareTransaction(target.get(), &request);
      if (status != STATUS_OK) return status;
      AParcel_writeInt32(request, value);
      ndk::AParcel_writeVector(request, bytes);
      AParcel* reply = nullptr;
      status = AIBinder_transact(target.get(), kEcho, &request, &reply, 0);
      if (status != STATUS_OK) return status;
      int32_t answer = 0;
      std::vector<uint8_t> answerBytes;
      status = AParcel_readInt32(reply, &answer);
      if (status == STATUS_OK) status = ndk::AParcel_readVector(reply, &answerBytes);
      AParcel_delete(reply);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, answer);
      if (status == STATUS_OK) status = ndk::AParcel_writeVector(out, answerBytes);
      return status;
    }
    case kBlock:
      for (;;) pause();
    case kEchoSize: {
      int32_t n = 0;
      binder_status_t status = AParcel_readInt32(in, &n);
      if (status != STATUS_OK) return status;
      // Tested before the cast: -1 as size_t would ask for an enormous vector. 2000000 itself is
      // allowed.
      if (n < 0 || n > 2000000) return STATUS_BAD_VALUE;
      std::vector<uint8_t> bytes(static_cast<size_t>(n));
      // Runs from 0 to 250 and starts again at byte 251. As 256 % 251 is 5, data displaced by 256
      // bytes does not match the pattern.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
      return ndk::AParcel_writeVector(out, bytes);
    }
    case kCallBackAndDie: {
      ndk::SpAIBinder callback;
      binder_status_t status = AParcel_readStrongBinder(in, callback.getR());
      if (status != STATUS_OK) return status;
      int32_t sum = 0;
      callCallback(callback.get(), 1, &sum);
      // No reply is written, so the caller sees its transaction fail. The loop below keeps this
      // thread from returning one before the signal takes effect.
      kill(getpid(), SIGKILL);
      for (;;) pause();
    }
    case kNewObject: {
      ndk::SpAIBinder object(AIBinder_new(objectClass(), nullptr));
      return AParcel_writeStrongBinder(out, object.get());
    }
    case kRendezvous: {
      int32_t count = 0;
      binder_status_t status = AParcel_readInt32(in, &count);
      if (status != STATUS_OK) return status;
      // The wait gives up the mutex, which lets the other calls in. With count 3, the first two
      // sleep and the third raises waiting to 3 and wakes them, so all three answer 1.
      std::unique_lock<std::mutex> lock(state().mutex);
      ++state().waiting;
      state().changed.notify_all();
      // A bound against a hang; the test reads a 0 as "the calls did not meet".
      bool met = state().changed.wait_for(lock, std::chrono::seconds(20),
                                          [&] { return state().waiting >= count; });
      return AParcel_writeInt32(out, met ? 1 : 0);
    }
    case kCrowd: {
      int32_t count = 0;
      binder_status_t status = AParcel_readInt32(in, &count);
      if (status != STATUS_OK) return status;
      std::unique_lock<std::mutex> lock(state().mutex);
      // Counts this call in and raises the high mark in one step under the mutex. In a fresh
      // process, with count 5 but room for only 4 calls, crowd stops at 4, the wait runs its full
      // second and the answer is 4. largestCrowd is never reset, so it covers the whole life of
      // the process.
      state().largestCrowd = std::max(state().largestCrowd, ++state().crowd);
      state().changed.notify_all();
      // Long enough for every call that can run now to arrive; those that cannot come later.
      state().changed.wait_for(lock, std::chrono::seconds(1),
                               [&] { return state().crowd >= count; });
      int32_t largest = state().largestCrowd;
      --state().crowd;
      return AParcel_writeInt32(out, largest);
    }
    case kExit:
      // Skips static destructors and atexit handlers, so other pool threads keep their statics
      // until the end.
      std::_Exit(0);
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

AIBinder_Class* objectClass() {
  return binder_test::inertClass("binder.test.IObject", STATUS_OK);
}

AIBinder_Class* callbackClass() {
  return binder_test::inertClass(kCallbackDescriptor);
}

binder_status_t dump(AIBinder*, int fd, const char** args, uint32_t count) {
  std::string text = "dump";
  for (uint32_t i = 0; i < count; ++i) text += std::string(" ") + args[i];
  text += "\n";
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
             ? STATUS_OK
             : STATUS_UNKNOWN_ERROR;
}

// A function of its own so that the dump handler is set within the static's initialiser in
// echoClass, before any thread can use the class.
AIBinder_Class* makeEchoClass() {
  AIBinder_Class* clazz = AIBinder_Class_define(
      kEchoDescriptor, [](void* args) { return args; }, [](void*) {}, serve);
  AIBinder_Class_setOnDump(clazz, dump);
  return clazz;
}

}  // namespace

AIBinder_Class* echoClass() {
  static AIBinder_Class* clazz = makeEchoClass();
  return clazz;
}

bool dropTo(uid_t uid) {
  gid_t gid = static_cast<gid_t>(uid);
  // The order counts: once the uid is given up, the process may no longer change its groups or
  // gid. Setting real, effective and saved ids together leaves no former id to return to. A
  // failure at any step stops the rest.
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

int crowd(const char* instance, const char* callersText, const char* crowdText) {
  ndk::SpAIBinder service(AServiceManager_getService(instance));
  if (service.get() == nullptr || !AIBinder_associateClass(service.get(), echoClass())) {
    return kEchoExitNotFound;
  }
  const int callers = std::atoi(callersText);
  const int32_t crowd = std::atoi(crowdText);
  std::mutex mutex;
  int32_t largest = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    // Each thread makes one call. The captures by reference hold because the threads are joined
    // before the locals go; reading the largest answer needs no lock after that.
    threads.emplace_back([&] {
      AParcel* in = nullptr;
      AParcel* out = nullptr;
      int32_t seen = 0;
      if (AIBinder_prepareTransaction(service.get(), &in) == STATUS_OK &&
          AParcel_writeInt32(in, crowd) == STATUS_OK &&
          AIBinder_transact(service.get(), kCrowd, &in, &out, 0) == STATUS_OK) {
        AParcel_readInt32(out, &seen);
      }
      // Non-null only if the request was prepared but not handed over; AIBinder_transact clears
      // the pointer when it takes the parcel. A failed call leaves seen at 0 and cannot raise the
      // result.
      if (in != nullptr) AParcel_delete(in);
      if (out != nullptr) AParcel_delete(out);
      std::lock_guard<std::mutex> lock(mutex);
      largest = std::max(largest, seen);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return largest;
}

// `withBinder`: each call also carries a new binder of this process (after the number), so the
// service receives objects of a peer that is gone by the time its calls run.
int flood(const char* instance, int count, int padding, bool withBinder) {
  // A negative padding is taken as 0; cast to size_t it would become a huge length.
  const std::vector<uint8_t> bytes(static_cast<size_t>(std::max(padding, 0)), 0x66);
  ndk::SpAIBinder service(AServiceManager_getService(instance));
  if (service.get() == nullptr || !AIBinder_associateClass(service.get(), echoClass())) {
    return kEchoExitNotFound;
  }
  for (int32_t i = 0; i < count; ++i) {
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(service.get(), &in);
    if (status == STATUS_OK) status = AParcel_writeInt32(in, i);
    if (status == STATUS_OK && withBinder) {
      ndk::SpAIBinder mine(AIBinder_new(echoClass(), nullptr));
      status = AParcel_writeStrongBinder(in, mine.get());
    }
    if (status == STATUS_OK) status = ndk::AParcel_writeVector(in, bytes);
    if (status == STATUS_OK)
      status = AIBinder_transact(service.get(), kRecordOneway, &in, &out, FLAG_ONEWAY);
    if (in != nullptr) AParcel_delete(in);
    if (out != nullptr) AParcel_delete(out);
    if (status != STATUS_OK) std::_Exit(kEchoExitFailed);
  }
  std::_Exit(0);  // gone at once, the way a peer that is killed goes
}

// Looks `instance` up as the tools do and prints what came of it: "status 0 uid U" (the uid the
// service saw, from kWhoCalls) or "status S <the platform's reason>".
int ask(const char* instance) {
  AIBinder* found = nullptr;
  std::string reason;
  binder_status_t status =
      ABinderPlatform_lookUpService(instance, &found, &reason, ndk::AParcel_stdStringAllocator);
  ndk::SpAIBinder service(found);
  int32_t uid = -1;
  if (status == STATUS_OK && AIBinder_associateClass(service.get(), echoClass())) {
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    status = AIBinder_prepareTransaction(service.get(), &in);
    if (status == STATUS_OK) status = AIBinder_transact(service.get(), kWhoCalls, &in, &out, 0);
    if (status == STATUS_OK) status = AParcel_readInt32(out, &uid);
    if (in != nullptr) AParcel_delete(in);
    if (out != nullptr) AParcel_delete(out);
    reason = "uid " + std::to_string(uid);
  }
  std::printf("status %d %s\n", static_cast<int>(status), reason.c_str());
  std::fflush(stdout);
  return 0;
}

// Appends what the program prints to `path` and writes its pid to `path`.pid.
static bool printTo(const std::string& path) {
  if (std::freopen(path.c_str(), "a", stdout) == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  FILE* pid = std::fopen((path + ".pid").c_str(), "w");
  if (pid == nullptr) {
    std::perror((path + ".pid").c_str());
    return false;
  }
  std::fprintf(pid, "%d\n", static_cast<int>(getpid()));
  return std::fclose(pid) == 0;
}

// Usage: binder_test_echo_service [--as-uid N] <instance> [exit|lookup|crowd C N]
//   (no mode)  publish and serve until killed
//   exit       publish, then exit normally
//   announce   publish, print "published", serve until killed
//   lazy [FILE]
//              publish as a lazy service, print "published" and each call of the active-services
//              callback ("clients 1", "clients 0"); print "ended" when the platform ends it for
//              lack of clients. With FILE (for a service another process starts) the lines are
//              appended to FILE instead, and the pid is written to FILE.pid
//   lazy-persist [FILE]
//              the same, with the lazy services forced to persist
//   ask        look the instance up and call kWhoCalls; prints the outcome (see ask())
//   lookup     look the instance up: exit 0 if found, kEchoExitNotFound if not
//   crowd C N  as a client of the instance: C threads call kCrowd(N) at once; the exit code is
//              the largest crowd any saw (kEchoExitNotFound if the instance is not found)
//   flood N B [binder]
//              as a client of the instance: N one-way kRecordOneway(i, B bytes) calls (each also
//              carrying a binder of this process after i with "binder"), then exits at once (0,
//              or kEchoExitFailed if a call failed)
// --as-uid takes uid and gid N first (the program starts as root from wherever the build is,
// then drops), so a case can act as another user.
int main(int argc, char** argv) {
  int next = 1;
  if (argc > 2 && std::string(argv[1]) == "--as-uid") {
    if (!dropTo(static_cast<uid_t>(std::atol(argv[2])))) {
      std::perror("binder_test_echo_service: cannot take the uid");
      return kEchoExitCannotDrop;
    }
    next = 3;
  }
  if (argc <= next) {
    std::fprintf(stderr, "usage: %s [--as-uid N] <instance> [exit|lookup]\n", argv[0]);
    return kEchoExitUsage;
  }
  const char* instance = argv[next];
  std::string mode = argc > next + 1 ? argv[next + 1] : "";
  if (mode == "lookup") {
    AIBinder* found = AServiceManager_checkService(instance);
    if (found == nullptr) return kEchoExitNotFound;
    AIBinder_decStrong(found);
    return 0;
  }
  if (mode == "ask") return ask(instance);
  if (mode == "crowd" && argc > next + 3) return crowd(instance, argv[next + 2], argv[next + 3]);
  if (mode == "flood" && argc > next + 3) {
    bool withBinder = argc > next + 4 && std::string(argv[next + 4]) == "binder";
    return flood(instance, std::atoi(argv[next + 2]), std::atoi(argv[next + 3]), withBinder);
  }
  ABinderProcess_setThreadPoolMaxThreadCount(4);
  ABinderProcess_startThreadPool();
  AIBinder* binder = AIBinder_new(echoClass(), nullptr);
  if (mode == "lazy" || mode == "lazy-persist") {
    if (argc > next + 2 && !printTo(argv[next + 2])) {
      AIBinder_decStrong(binder);
      return kEchoExitFailed;
    }
    // The platform ends a lazy service with quick_exit.
    at_quick_exit([] {
      std::printf("ended\n");
      std::fflush(stdout);
    });
    AServiceManager_forceLazyServicesPersist(mode == "lazy-persist");
    // A client may come while the name is being registered, and the callback (on the platform's
    // watcher thread) hear of it before registerLazyService returns: "published" comes first.
    static std::mutex printing;
    AServiceManager_setActiveServicesCallback(
        [](bool hasClients, void*) {
          std::lock_guard<std::mutex> lock(printing);
          std::printf("clients %d\n", hasClients ? 1 : 0);
          std::fflush(stdout);
          return false;
        },
        nullptr);
    {
      std::lock_guard<std::mutex> lock(printing);
      binder_status_t status = AServiceManager_registerLazyService(binder, instance);
      AIBinder_decStrong(binder);
      if (status != STATUS_OK) {
        std::fprintf(stderr, "echo service: registerLazyService(%s) failed: %d\n", instance,
                     status);
        return kEchoExitFailed;
      }
      std::printf("published\n");
      std::fflush(stdout);
    }
    ABinderProcess_joinThreadPool();
    return kEchoExitFailed;
  }
  binder_exception_t exception = AServiceManager_addService(binder, instance);
  if (exception != EX_NONE) {
    std::fprintf(stderr, "echo service: addService(%s) failed: %d\n", instance, exception);
    // Given back, or a leak check at exit counts it once the driver has let its node go.
    AIBinder_decStrong(binder);
    return exception == EX_SECURITY ? kEchoExitRefused : kEchoExitFailed;
  }
  if (mode == "exit") return 0;
  if (mode == "announce") {
    std::printf("published\n");
    std::fflush(stdout);
  }
  ABinderProcess_joinThreadPool();
  return kEchoExitFailed;
}
