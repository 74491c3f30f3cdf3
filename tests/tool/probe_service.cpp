// A service of another interface than the camera for the binder-tool tests: registers
// test.tool.IProbe (or the descriptor given as its second argument) under the name given as its
// first and answers raw transactions whose replies the tests know byte for byte, a call that
// never returns, a reply that is not a valid AIDL reply, a dump that shows its arguments (or,
// asked "endless", writes until the reader goes away) and a shell command that uses all three
// streams.
#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <android/binder_shell.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "probe_protocol.h"

namespace {

using namespace probe_test;

std::atomic<int32_t> gLastOneway{0};

void* onCreate(void* args) {
  return args;
}
void onDestroy(void*) {}

bool writeText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

binder_status_t writeString(AParcel* out, const std::string& text) {
  return AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
  switch (code) {
    case kEchoWords: {
      // Status OK, then every word of the request after the interface token, as it came.
      binder_status_t status = AParcel_writeInt32(out, 0);
      int32_t word = 0;
      while (status == STATUS_OK && AParcel_readInt32(in, &word) == STATUS_OK) {
        status = AParcel_writeInt32(out, word);
      }
      return status;
    }
    case kReadFd: {
      int fd = -1;
      binder_status_t status = AParcel_readParcelFileDescriptor(in, &fd);
      if (status != STATUS_OK) return status;
      char buffer[256];
      ssize_t n = read(fd, buffer, sizeof(buffer));
      close(fd);
      if (n < 0) return STATUS_BAD_VALUE;
      status = AParcel_writeInt32(out, 0);
      if (status == STATUS_OK)
        status = writeString(out, std::string(buffer, static_cast<size_t>(n)));
      return status;
    }
    case kHang:
      for (;;) pause();
    case kGarbage: {
      // No status header: a String whose count runs past the end, then half a binder object.
      binder_status_t status = AParcel_writeInt32(out, 0x7ffffff0);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, 0x00410041);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, 0x73622a85);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, 0x17f);
      return status;
    }
    case kBinders: {
      binder_status_t status = AParcel_writeInt32(out, 0);
      if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, binder);
      if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, nullptr);
      return status;
    }
    case kServiceError: {
      ndk::ScopedAStatus error(
          AStatus_fromServiceSpecificErrorWithMessage(kServiceErrorCode, "probe says no"));
      return AParcel_writeStatusHeader(out, error.get());
    }
    case kOneway: {
      int32_t value = 0;
      binder_status_t status = AParcel_readInt32(in, &value);
      if (status == STATUS_OK) gLastOneway.store(value);
      return status;
    }
    case kLastOneway: {
      binder_status_t status = AParcel_writeInt32(out, 0);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, gLastOneway.load());
      return status;
    }
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

binder_status_t onDump(AIBinder*, int fd, const char** args, uint32_t count) {
  if (count == 1 && std::strcmp(args[0], "endless") == 0) {
    const std::string line(4095, 'z');
    while (writeText(fd, line + "\n")) {
    }
    return STATUS_OK;
  }
  std::string text = "probe dump:";
  for (uint32_t i = 0; i < count; ++i) text += std::string(" [") + args[i] + "]";
  return writeText(fd, text + "\n") ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

// Writes its arguments and whatever arrives on `in` (to its end) to `out`, a note to `err`.
binder_status_t onShellCommand(AIBinder*, int in, int out, int err, const char** argv,
                               uint32_t argc) {
  if (argc > 0 && std::strcmp(argv[0], "fail") == 0) {
    writeText(err, "probe shell: failing as asked\n");
    return STATUS_BAD_VALUE;
  }
  std::string text = "probe shell:";
  for (uint32_t i = 0; i < argc; ++i) text += std::string(" [") + argv[i] + "]";
  std::string input;
  char buffer[256];
  ssize_t n;
  while ((n = read(in, buffer, sizeof(buffer))) > 0) input.append(buffer, static_cast<size_t>(n));
  text += "\nstdin: " + input + "\n";
  bool ok = writeText(out, text) && writeText(err, "probe shell: note on stderr\n");
  return ok ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tool_probe_service NAME [DESCRIPTOR]\n");
    return 2;
  }
  AIBinder_Class* clazz = AIBinder_Class_define(argc == 3 ? argv[2] : kProbeDescriptor, onCreate,
                                                onDestroy, onTransact);
  AIBinder_Class_setOnDump(clazz, onDump);
  AIBinder_Class_setHandleShellCommand(clazz, onShellCommand);
  ndk::SpAIBinder binder(AIBinder_new(clazz, nullptr));
  ABinderProcess_setThreadPoolMaxThreadCount(4);
  if (AServiceManager_addService(binder.get(), argv[1]) != EX_NONE) {
    std::fprintf(stderr, "probe: cannot register %s\n", argv[1]);
    return 1;
  }
  ABinderProcess_startThreadPool();
  std::printf("probe: serving\n");
  std::fflush(stdout);
  ABinderProcess_joinThreadPool();
  return 0;
}
