// A service process for the driver tests: registers test.driver.IEcho under the name given as
// its argument with the service manager and serves it from its thread pool.
#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "driver/driver_process.h"
#include "driver/driver_service_manager.h"
#include "echo_interface.h"

namespace {

using namespace driver_test;

// Allocator for AParcel_readString. The length counts the terminating null, so "abc" arrives as 4,
// the string is resized to 3, and the terminator lands on the null that std::string already keeps
// at str[3]. An empty string arrives as 1. Lengths below 1 mean a null string and are refused,
// which makes the read fail.
bool stringAllocator(void* data, int32_t length, char** buffer) {
  if (length < 1) return false;
  auto* str = static_cast<std::string*>(data);
  str->resize(static_cast<size_t>(length) - 1);
  *buffer = &(*str)[0];
  return true;
}

// Guards the state below, which calls on different pool threads share; gChanged is notified after
// gLastSeen or gWaiting changes.
std::mutex gMutex;
std::condition_variable gChanged;
int32_t gLastSeen = 0;
// Stays false once a gap, repeat or reordering has been seen.
bool gInOrder = true;
int32_t gWaiting = 0;
// References taken over by kHold; nothing removes them, so they last as long as the process.
std::vector<ndk::SpAIBinder> gHeld;

void* noCreate(void* args) {
  return args;
}
void noDestroy(void*) {}

binder_status_t objectTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_OK;
}

// A function-local static defines the class once, even when several pool threads make the first
// call together.
AIBinder_Class* objectClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.driver.IObject", noCreate, noDestroy, objectTransact);
  return clazz;
}

// Class for the caller's callback proxy. Its descriptor has to match the callback's own for the
// association to succeed; calls on the proxy go out through AIBinder_transact, so objectTransact
// does not answer them.
AIBinder_Class* callbackClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kCallbackDescriptor, noCreate, noDestroy, objectTransact);
  return clazz;
}

binder_status_t echoTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
  switch (code) {
    case kEcho: {
      int32_t value = 0;
      std::string text;
      binder_status_t status = AParcel_readInt32(in, &value);
      if (status == STATUS_OK) status = AParcel_readString(in, &text, stringAllocator);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, value);
      if (status == STATUS_OK) {
        status = AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
      }
      return status;
    }
    case kCaller: {
      binder_status_t status =
          AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
      if (status == STATUS_OK) status = AParcel_writeInt32(out, AIBinder_getCallingPid());
      return status;
    }
    case kReadFd: {
      int fd = -1;
      // The descriptor read here belongs to this code, so it is closed before the result of the
      // read is examined. One read takes at most 256 bytes; end of file gives an empty string, a
      // failed read STATUS_BAD_VALUE.
      binder_status_t status = AParcel_readParcelFileDescriptor(in, &fd);
      if (status != STATUS_OK) return status;
      char buffer[256];
      ssize_t n = read(fd, buffer, sizeof(buffer));
      close(fd);
      if (n < 0) return STATUS_BAD_VALUE;
      return AParcel_writeString(out, buffer, static_cast<int32_t>(n));
    }
    case kCallBack: {
      AIBinder* raw = nullptr;
      int32_t value = 0;
      binder_status_t status = AParcel_readStrongBinder(in, &raw);
      // Wrapped before the status is checked, so that each return below drops the reference.
      ndk::SpAIBinder callback(raw);
      if (status == STATUS_OK) status = AParcel_readInt32(in, &value);
      if (status != STATUS_OK) return status;
      // A class must be associated before AIBinder_prepareTransaction, which writes that class's
      // interface token into the request.
      if (callback.get() == nullptr || !AIBinder_associateClass(callback.get(), callbackClass())) {
        return STATUS_BAD_TYPE;
      }
      AParcel* request = nullptr;
      status = AIBinder_prepareTransaction(callback.get(), &request);
      if (status == STATUS_OK) status = AParcel_writeInt32(request, value);
      if (status != STATUS_OK) {
        // Still owned here, because AIBinder_transact has not taken it; deleting null is harmless
        // if the prepare step failed.
        AParcel_delete(request);
        return status;
      }
      AParcel* reply = nullptr;
      // Takes ownership of the request whether or not it succeeds, so only the reply is left to
      // free. No lock is held while this thread waits for the callback. With value 5 the callback
      // answers 1005, and that goes back to the caller.
      status = AIBinder_transact(callback.get(), kCallbackAnswer, &request, &reply, 0);
      ndk::ScopedAParcel ownedReply(reply);
      int32_t answer = 0;
      if (status == STATUS_OK) status = AParcel_readInt32(reply, &answer);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, answer);
      return status;
    }
    case kOneway: {
      int32_t sequence = 0;
      if (AParcel_readInt32(in, &sequence) != STATUS_OK) return STATUS_BAD_VALUE;
      std::lock_guard<std::mutex> lock(gMutex);
      // Numbering has to start at 1, since gLastSeen starts at 0. After 1, 2, 4 the last call
      // clears gInOrder, and gLastSeen still moves on to 4.
      if (sequence != gLastSeen + 1) gInOrder = false;
      gLastSeen = sequence;
      gChanged.notify_all();
      return STATUS_OK;
    }
    case kLastSeen: {
      std::lock_guard<std::mutex> lock(gMutex);
      binder_status_t status = AParcel_writeInt32(out, gLastSeen);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, gInOrder ? 1 : 0);
      return status;
    }
    case kReturnBinder: {
      AIBinder* raw = nullptr;
      binder_status_t status = AParcel_readStrongBinder(in, &raw);
      ndk::SpAIBinder binder(raw);
      // The wrapper keeps the binder alive until it has been written to the reply, then drops the
      // reference that the read gave.
      if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, binder.get());
      return status;
    }
    case kNewObject: {
      ndk::SpAIBinder object(AIBinder_new(objectClass(), nullptr));
      return AParcel_writeStrongBinder(out, object.get());
    }
    case kRendezvous: {
      int32_t count = 0;
      if (AParcel_readInt32(in, &count) != STATUS_OK) return STATUS_BAD_VALUE;
      std::unique_lock<std::mutex> lock(gMutex);
      ++gWaiting;
      gChanged.notify_all();
      // Waiting releases gMutex, which lets the other calls in to raise gWaiting. With a count of
      // 3, two calls sleep and the third finds the condition already true, its notify waking the
      // others. After 20 seconds a call gives up and answers 0. Each waiting call occupies a pool
      // thread.
      bool met =
          gChanged.wait_for(lock, std::chrono::seconds(20), [&] { return gWaiting >= count; });
      return AParcel_writeInt32(out, met ? 1 : 0);
    }
    case kExit:
      // Ends the process at once, without running static destructors under the other pool threads.
      std::_Exit(0);
    case kFailWith: {
      int32_t status = 0;
      if (AParcel_readInt32(in, &status) != STATUS_OK) return STATUS_BAD_VALUE;
      // The value read becomes the result of the transaction itself, not data in the reply; 0
      // therefore gives a successful empty reply.
      return status;
    }
    case kHold: {
      AIBinder* raw = nullptr;
      binder_status_t status = AParcel_readStrongBinder(in, &raw);
      if (status != STATUS_OK) return status;
      std::lock_guard<std::mutex> lock(gMutex);
      // Adopts the reference that the read returned, so no extra increment or release is needed.
      gHeld.emplace_back(raw);
      return STATUS_OK;
    }
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

}  // namespace

// With a uid after the name, the process takes that uid first and reports how registering went
// in its exit status: 0 registered (then serves), 3 refused as a security exception, 1 otherwise.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: driver_echo_service NAME [UID]\n");
    return 2;
  }
  // Changes user before the device is opened and before any registration, so that both happen
  // under the new uid.
  if (argc == 3 && setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) return 1;
  binder_host::driver::DriverProcess* process = binder_host::driver::DriverProcess::get();
  if (process == nullptr) return 1;
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kEchoDescriptor, noCreate, noDestroy, echoTransact);
  // This local reference keeps the service object alive while main sits in joinThreadPool.
  ndk::SpAIBinder service(AIBinder_new(clazz, nullptr));
  binder_exception_t added = binder_host::driver::addService(service.get(), argv[1]);
  // Told apart from other failures so that the parent process can recognise a refusal by its exit
  // status.
  if (added == EX_SECURITY) return 3;
  if (added != EX_NONE) {
    std::fprintf(stderr, "driver_echo_service: cannot register %s\n", argv[1]);
    return 1;
  }
  process->setThreadPoolMaxThreadCount(4);
  process->startThreadPool();
  // The main thread serves calls too. Getting past this line means the pool has ended, which is
  // reported as a failure.
  process->joinThreadPool();
  return 1;
}
