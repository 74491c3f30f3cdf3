#include "tool_commands.h"

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "binder_platform_private.h"
#include "call_timeout.h"
#include "hex.h"
#include "json_writer.h"
#include "reply_reading.h"
#include "status_names.h"
#include "typed_arguments.h"

namespace binder_tool {
namespace {

using binder_text::jsonArray;
using binder_text::JsonObject;
using binder_text::jsonQuote;

constexpr transaction_code_t kFirstCall = 1;
constexpr transaction_code_t kLastCall = 0x00ffffff;

std::string statusText(binder_status_t status) {
  return binder_text::statusName(status) + " (" + std::to_string(status) + ")";
}

// Prints a failure: a line on stderr, and the JSON object (with "ok": false) on stdout.
int fail(const ToolInvocation& inv, binder_text::JsonObject& json, const std::string& message,
         int exitCode) {
  std::fprintf(stderr, "binder-tool: %s\n", message.c_str());
  if (inv.json) {
    json.add("ok", false).add("error", message);
    std::printf("%s\n", json.str().c_str());
  }
  return exitCode;
}

int succeed(const ToolInvocation& inv, binder_text::JsonObject& json) {
  if (inv.json) std::printf("%s\n", json.add("ok", true).str().c_str());
  return kExitOk;
}

binder_text::JsonObject startJson(const ToolInvocation& inv) {
  binder_text::JsonObject json;
  json.add("command", inv.command);
  return json;
}

// Arms --timeout for a call to `what`, with the message ready for either output.
void armFor(const ToolInvocation& inv, const std::string& what) {
  const std::string message = what + ": no answer within the timeout";
  if (inv.json) {
    binder_text::JsonObject json = startJson(inv);
    json.add("ok", false).add("error", message).add("timedOut", true);
    armTimeout(inv.timeoutMs, json.str() + "\n", true);
  } else {
    armTimeout(inv.timeoutMs, "binder-tool: " + message + "\n", false);
  }
}

std::string descriptorOf(AIBinder* binder, bool* known) {
  std::string descriptor;
  *known = ABinderPlatform_getInterfaceDescriptor(binder, &descriptor,
                                                  ndk::AParcel_stdStringAllocator) == STATUS_OK;
  return descriptor;
}

struct Listed {
  std::string name;
  pid_t pid;
};

void collect(void* context, const char* instance, pid_t pid) {
  static_cast<std::vector<Listed>*>(context)->push_back(Listed{instance, pid});
}

int runList(const ToolInvocation& inv, bool namesOnly) {
  binder_text::JsonObject json = startJson(inv);
  std::vector<Listed> services;
  armFor(inv, "the service registry");
  binder_status_t status = ABinderPlatform_listServices(collect, &services);
  if (status != STATUS_OK) {
    disarmTimeout();
    return fail(inv, json, "cannot list the registry: " + statusText(status), kExitFailed);
  }
  std::vector<std::string> items;
  std::string text;
  char line[64];
  for (const Listed& s : services) {
    binder_text::JsonObject item;
    item.add("name", s.name);
    if (namesOnly) {
      text += s.name + "\n";
      items.push_back(item.str());
      continue;
    }
    armFor(inv, s.name);
    ndk::SpAIBinder binder(AServiceManager_checkService(s.name.c_str()));
    bool known = false;
    std::string descriptor = binder.get() != nullptr ? descriptorOf(binder.get(), &known) : "";
    if (s.pid >= 0) {
      item.add("pid", static_cast<int64_t>(s.pid));
    } else {
      item.addRaw("pid", "null");
    }
    if (known) {
      item.add("interface", descriptor);
    } else {
      item.addRaw("interface", "null");
    }
    std::snprintf(line, sizeof(line), "%7s  ", s.pid >= 0 ? std::to_string(s.pid).c_str() : "-");
    text += line + s.name + "  [" + (known ? descriptor : std::string("?")) + "]\n";
    items.push_back(item.str());
  }
  disarmTimeout();
  if (inv.json) {
    json.addRaw("services", binder_text::jsonArray(items));
    return succeed(inv, json);
  }
  if (!namesOnly) std::printf("    PID  NAME  [INTERFACE]\n");
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

// The service registered as `name`, or null after reporting it.
ndk::SpAIBinder find(const ToolInvocation& inv, binder_text::JsonObject& json,
                     const std::string& name, int* exitCode) {
  json.add("name", name);
  armFor(inv, name);
  ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
  disarmTimeout();
  if (binder.get() == nullptr) {
    json.add("registered", false);
    *exitCode = fail(inv, json, name + ": not registered", kExitFailed);
  }
  return binder;
}

int runCheck(const ToolInvocation& inv) {
  binder_text::JsonObject json = startJson(inv);
  const std::string& name = inv.args[0];
  int exitCode = kExitOk;
  ndk::SpAIBinder binder = find(inv, json, name, &exitCode);
  if (binder.get() == nullptr) return exitCode;
  json.add("registered", true);
  armFor(inv, name);
  binder_status_t ping = AIBinder_ping(binder.get());
  bool known = false;
  std::string descriptor = ping == STATUS_OK ? descriptorOf(binder.get(), &known) : "";
  disarmTimeout();
  json.add("ping", binder_text::statusName(ping));
  if (ping != STATUS_OK) {
    return fail(inv, json, name + ": registered, but the ping failed: " + statusText(ping),
                kExitFailed);
  }
  if (known) json.add("interface", descriptor);
  if (!inv.json) {
    std::printf("%s: registered, answers ping%s\n", name.c_str(),
                known ? (", interface " + descriptor).c_str() : "");
  }
  return succeed(inv, json);
}

// The parcel's bytes, read word by word from the start (works whatever objects it holds).
std::vector<uint8_t> parcelBytes(const AParcel* parcel) {
  std::vector<uint8_t> bytes;
  const int32_t size = AParcel_getDataSize(parcel);
  if (size <= 0 || AParcel_setDataPosition(parcel, 0) != STATUS_OK) return bytes;
  bytes.reserve(static_cast<size_t>(size));
  int32_t word = 0;
  while (AParcel_readInt32(parcel, &word) == STATUS_OK) {
    const uint32_t u = static_cast<uint32_t>(word);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return bytes;
}

std::string headerText(const StatusHeader& header) {
  if (!header.present) return "none (the reply does not start with a status header)";
  std::string text =
      binder_text::exceptionName(header.exception) + " (" + std::to_string(header.exception) + ")";
  if (!header.message.empty()) text += " \"" + header.message + "\"";
  if (header.exception == EX_SERVICE_SPECIFIC) {
    text += " error " + std::to_string(header.serviceSpecific);
  }
  return text;
}

// Prints the reply (text or JSON members).
void describeReply(const AParcel* reply, binder_text::JsonObject& json, bool asJson) {
  const std::vector<uint8_t> bytes = parcelBytes(reply);
  const StatusHeader header = readStatusHeader(bytes);
  const std::vector<ReadItem> items = readItems(bytes, header.present ? header.end : 0);
  binder_text::JsonObject replyJson;
  replyJson.add("size", static_cast<int64_t>(bytes.size()));
  binder_text::JsonObject headerJson;
  headerJson.add("present", header.present);
  if (header.present) {
    headerJson.add("exception", binder_text::exceptionName(header.exception))
        .add("exceptionCode", static_cast<int64_t>(header.exception))
        .add("message", header.message);
    if (header.exception == EX_SERVICE_SPECIFIC) {
      headerJson.add("serviceSpecific", static_cast<int64_t>(header.serviceSpecific));
    }
    headerJson.add("size", static_cast<int64_t>(header.end));
  }
  replyJson.addRaw("header", headerJson.str());
  replyJson.add("hex", binder_text::toHex(bytes));
  std::vector<std::string> readings;
  std::string readingText;
  char offset[32];
  for (const ReadItem& item : items) {
    binder_text::JsonObject r;
    r.add("offset", static_cast<int64_t>(item.offset))
        .add("size", static_cast<int64_t>(item.size))
        .add("type", item.type)
        .add("value", item.value);
    readings.push_back(r.str());
    std::snprintf(offset, sizeof(offset), "  %08zx  ", item.offset);
    readingText += offset + item.type + " " + item.value + "\n";
  }
  replyJson.addRaw("reading", binder_text::jsonArray(readings));
  json.addRaw("reply", replyJson.str());
  if (asJson) return;
  std::printf("reply: %zu bytes\nheader: %s\n", bytes.size(), headerText(header).c_str());
  if (!bytes.empty()) std::printf("hex:\n%s", binder_text::hexDump(bytes).c_str());
  if (!readingText.empty()) std::printf("reading:\n%s", readingText.c_str());
}

void* noCreate(void* args) {
  return args;
}
void noDestroy(void*) {}
binder_status_t noTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_UNKNOWN_TRANSACTION;
}

// A request for `binder`: with the service's own interface token when `token`, else empty.
binder_status_t prepareRequest(AIBinder* binder, bool token, AParcel** request,
                               std::string* problem) {
  if (!token) return ABinderPlatform_prepareRawTransaction(binder, request);
  bool known = false;
  const std::string descriptor = descriptorOf(binder, &known);
  if (!known) {
    *problem = "the service does not tell its interface (use --no-token)";
    return STATUS_BAD_TYPE;
  }
  // A class of the service's descriptor, so that the NDK writes its token. Classes live as long
  // as the process (the NDK cannot free one), so each descriptor gets one, kept here.
  static auto* classes = new std::map<std::string, AIBinder_Class*>();
  AIBinder_Class*& clazz = (*classes)[descriptor];
  if (clazz == nullptr) {
    clazz = AIBinder_Class_define(descriptor.c_str(), noCreate, noDestroy, noTransact);
  }
  if (clazz == nullptr) return STATUS_NO_MEMORY;
  if (!AIBinder_associateClass(binder, clazz)) {
    *problem = "the service's binder refused its own interface";
    return STATUS_BAD_TYPE;
  }
  return AIBinder_prepareTransaction(binder, request);
}

int runCall(const ToolInvocation& inv) {
  binder_text::JsonObject json = startJson(inv);
  const std::string& name = inv.args[0];
  uint32_t code = 0;
  if (!parseCode(inv.args[1], &code)) {
    return fail(inv, json,
                "CODE \"" + inv.args[1] +
                    "\" is not a transaction code (decimal, 0x hex, or four characters like _PNG)",
                kExitUsage);
  }
  std::vector<TypedArgument> args;
  std::string error;
  if (!parseArguments(std::vector<std::string>(inv.args.begin() + 2, inv.args.end()), &args,
                      &error)) {
    return fail(inv, json, error, kExitUsage);
  }
  binder_flags_t flags = inv.extraFlags;
  if (inv.oneway) flags |= FLAG_ONEWAY;
  if (inv.clearBuf) flags |= FLAG_CLEAR_BUF;
  int exitCode = kExitOk;
  ndk::SpAIBinder binder = find(inv, json, name, &exitCode);
  if (binder.get() == nullptr) return exitCode;
  json.add("code", static_cast<int64_t>(code)).add("flags", static_cast<int64_t>(flags));
  const bool token = !inv.noToken && code >= kFirstCall && code <= kLastCall;
  json.add("token", token);
  armFor(inv, name);
  AParcel* request = nullptr;
  std::string problem;
  binder_status_t status = prepareRequest(binder.get(), token, &request, &problem);
  ndk::ScopedAParcel ownedRequest(request);
  if (status != STATUS_OK) {
    disarmTimeout();
    return fail(inv, json,
                name + ": cannot prepare the request: " + statusText(status) +
                    (problem.empty() ? "" : ", " + problem),
                kExitFailed);
  }
  if (!writeArguments(request, args, &error)) {
    disarmTimeout();
    return fail(inv, json, error, kExitUsage);
  }
  AParcel* rawRequest = ownedRequest.release();
  AParcel* reply = nullptr;
  status = AIBinder_transact(binder.get(), code, &rawRequest, &reply, flags);
  ndk::ScopedAParcel ownedReply(reply);
  disarmTimeout();
  json.add("status", binder_text::statusName(status))
      .add("statusCode", static_cast<int64_t>(status));
  if (!inv.json) std::printf("status: %s\n", statusText(status).c_str());
  if (status != STATUS_OK) {
    if (inv.json) std::printf("%s\n", json.add("ok", false).str().c_str());
    return kExitFailed;
  }
  if ((flags & FLAG_ONEWAY) == 0) describeReply(reply, json, inv.json);
  return succeed(inv, json);
}

// Collects what a service writes to `fd` (the read end of a pipe) until it is closed.
class PipeReader {
 public:
  PipeReader() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      readFd_ = fds[0];
      writeFd_ = fds[1];
      thread_ = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(readFd_, buffer, sizeof(buffer))) > 0) {
          text_.append(buffer, static_cast<size_t>(n));
        }
      });
    }
  }
  ~PipeReader() {
    finish();
    if (readFd_ >= 0) ::close(readFd_);
  }
  bool ok() const { return writeFd_ >= 0; }
  int writeFd() const { return writeFd_; }
  // Closes this side's write end and waits until every writer is done.
  const std::string& finish() {
    if (writeFd_ >= 0) {
      ::close(writeFd_);
      writeFd_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread thread_;
  std::string text_;
};

std::vector<const char*> pointers(const std::vector<std::string>& words, size_t from) {
  std::vector<const char*> out;
  for (size_t i = from; i < words.size(); ++i) out.push_back(words[i].c_str());
  return out;
}

int runDump(const ToolInvocation& inv) {
  if (inv.listOnly) return runList(inv, true);
  binder_text::JsonObject json = startJson(inv);
  const std::string& name = inv.args[0];
  int exitCode = kExitOk;
  ndk::SpAIBinder binder = find(inv, json, name, &exitCode);
  if (binder.get() == nullptr) return exitCode;
  std::vector<const char*> args = pointers(inv.args, 1);
  PipeReader capture;
  if (inv.json && !capture.ok()) return fail(inv, json, "cannot make a pipe", kExitFailed);
  std::fflush(stdout);
  armFor(inv, name);
  binder_status_t status = AIBinder_dump(binder.get(), inv.json ? capture.writeFd() : STDOUT_FILENO,
                                         args.data(), static_cast<uint32_t>(args.size()));
  json.add("status", binder_text::statusName(status)).add("dump", capture.finish());
  disarmTimeout();
  if (status != STATUS_OK) {
    return fail(inv, json, name + ": dump failed: " + statusText(status), kExitFailed);
  }
  return succeed(inv, json);
}

int runShell(const ToolInvocation& inv) {
  binder_text::JsonObject json = startJson(inv);
  const std::string& name = inv.args[0];
  int exitCode = kExitOk;
  ndk::SpAIBinder binder = find(inv, json, name, &exitCode);
  if (binder.get() == nullptr) return exitCode;
  std::vector<const char*> args = pointers(inv.args, 1);
  PipeReader out;
  PipeReader err;
  if (inv.json && (!out.ok() || !err.ok())) {
    return fail(inv, json, "cannot make a pipe", kExitFailed);
  }
  std::fflush(stdout);
  armFor(inv, name);
  binder_status_t status = ABinderPlatform_shellCommand(
      binder.get(), STDIN_FILENO, inv.json ? out.writeFd() : STDOUT_FILENO,
      inv.json ? err.writeFd() : STDERR_FILENO, args.data(), static_cast<uint32_t>(args.size()));
  json.add("status", binder_text::statusName(status))
      .add("statusCode", static_cast<int64_t>(status))
      .add("out", out.finish())
      .add("err", err.finish());
  disarmTimeout();
  if (status != STATUS_OK) {
    if (inv.json) std::printf("%s\n", json.add("ok", false).str().c_str());
    std::fprintf(stderr, "binder-tool: %s: the shell command ended with %s\n", name.c_str(),
                 statusText(status).c_str());
    return kExitFailed;
  }
  return succeed(inv, json);
}

}  // namespace

int runCommand(const ToolInvocation& inv) {
  if (inv.command == "list") return runList(inv, false);
  if (inv.command == "check") return runCheck(inv);
  if (inv.command == "call") return runCall(inv);
  if (inv.command == "dump") return runDump(inv);
  return runShell(inv);
}

}  // namespace binder_tool
