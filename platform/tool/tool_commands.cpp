#include "tool_commands.h"

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "binder_platform_private.h"
#include "call_timeout.h"
#include "hex.h"
#include "json_text.h"
#include "piped_call.h"
#include "reply_reading.h"
#include "service_listing.h"
#include "status_names.h"
#include "terminal_text.h"
#include "typed_arguments.h"

namespace binder_tool {
namespace {

using binder_text::Json;

constexpr transaction_code_t kFirstCall = 1;
constexpr transaction_code_t kLastCall = 0x00ffffff;
// How long list waits for the services it asks when --timeout does not say.
constexpr std::chrono::milliseconds kListDeadline{5000};
// The most of a dump (and of each stream of a shell command) that --json holds: the JSON line is
// made whole before it is printed, so what a service sends must be bounded.
constexpr size_t kMaxHeldOutput = 4u << 20;

std::string statusText(binder_status_t status) {
  return binder_text::statusName(status) + " (" + std::to_string(status) + ")";
}

// Text a service sent, as it may be shown on a terminal.
std::string shown(const ToolInvocation& inv, const std::string& text) {
  return inv.raw ? text : binder_text::escapeControls(text);
}

void printJson(const Json& json) {
  std::printf("%s\n", binder_text::jsonText(json).c_str());
}

// Prints a failure: a line on stderr, and the JSON object (with "ok": false) on stdout.
int fail(const ToolInvocation& inv, Json& json, const std::string& message, int exitCode) {
  std::fprintf(stderr, "binder-tool: %s\n", message.c_str());
  if (inv.json) {
    json["ok"] = false;
    json["error"] = message;
    printJson(json);
  }
  return exitCode;
}

int succeed(const ToolInvocation& inv, Json& json) {
  if (inv.json) {
    json["ok"] = true;
    printJson(json);
  }
  return kExitOk;
}

Json startJson(const ToolInvocation& inv) {
  return Json{{"command", inv.command}};
}

// Arms --timeout for a call to `what`, with the message ready for either output.
void armFor(const ToolInvocation& inv, const std::string& what) {
  const std::string message = what + ": no answer within the timeout";
  if (inv.json) {
    Json json = startJson(inv);
    json["ok"] = false;
    json["error"] = message;
    json["timedOut"] = true;
    armTimeout(inv.timeoutMs, binder_text::jsonText(json) + "\n", true);
  } else {
    armTimeout(inv.timeoutMs, "binder-tool: " + message + "\n", false);
  }
}

// Callers decide by `*known`, not by whether the text is empty, and keep the timer armed around
// this call.
std::string descriptorOf(AIBinder* binder, bool* known) {
  std::string descriptor;
  *known = ABinderPlatform_getInterfaceDescriptor(binder, &descriptor,
                                                  ndk::AParcel_stdStringAllocator) == STATUS_OK;
  return descriptor;
}

void collect(void* context, const char* instance, pid_t pid) {
  ListedService service;
  service.name = instance;
  service.pid = pid;
  static_cast<std::vector<ListedService>*>(context)->push_back(std::move(service));
}

void collectDeclared(void* context, const char* instance) {
  static_cast<std::vector<std::string>*>(context)->push_back(instance);
}

// Ends the process after a report when a call was left running on another thread: returning
// would tear down what that thread still uses.
[[noreturn]] void endLeavingCalls(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

int runList(const ToolInvocation& inv, bool namesOnly) {
  Json json = startJson(inv);
  std::vector<ListedService> services;
  armFor(inv, "the service registry");
  binder_status_t status = ABinderPlatform_listServices(collect, &services);
  disarmTimeout();
  if (status != STATUS_OK) {
    return fail(inv, json, "cannot list the registry: " + statusText(status), kExitFailed);
  }
  Json items = Json::array();
  std::string text;
  if (namesOnly) {
    for (const ListedService& s : services) {
      items.push_back(Json{{"name", s.name}});
      text += shown(inv, s.name) + "\n";
    }
  } else {
    const std::chrono::milliseconds deadline =
        inv.timeoutMs != 0 ? std::chrono::milliseconds(inv.timeoutMs) : kListDeadline;
    services = describeServices(std::move(services), deadline);
    char line[64];
    for (const ListedService& s : services) {
      Json item = {{"name", s.name}};
      item["pid"] = s.pid >= 0 ? Json(s.pid) : Json(nullptr);
      item["interface"] = s.described ? Json(s.descriptor) : Json(nullptr);
      if (!s.answered) item["answered"] = false;
      items.push_back(std::move(item));
      std::snprintf(line, sizeof(line), "%7s  ", s.pid >= 0 ? std::to_string(s.pid).c_str() : "-");
      text += line + shown(inv, s.name) + "  [" +
              (s.described ? shown(inv, s.descriptor) : std::string("?")) + "]" +
              (s.answered ? "" : "  (no answer)") + "\n";
    }
    // Instances the manifests declare that nobody serves now: a lazy service not started yet,
    // or one that failed to start.
    std::vector<std::string> declared;
    ABinderPlatform_listDeclaredInstances(collectDeclared, &declared);
    for (const std::string& name : declared) {
      const bool running = std::any_of(services.begin(), services.end(),
                                       [&](const ListedService& s) { return s.name == name; });
      if (running) continue;
      const std::string interface = name.substr(0, name.find('/'));
      items.push_back(Json{{"name", name},
                           {"pid", nullptr},
                           {"interface", interface},
                           {"running", false},
                           {"declared", true}});
      std::snprintf(line, sizeof(line), "%7s  ", "-");
      text +=
          line + shown(inv, name) + "  [" + shown(inv, interface) + "]  (declared, not running)\n";
    }
  }
  int exitCode = kExitOk;
  if (inv.json) {
    json["services"] = std::move(items);
    exitCode = succeed(inv, json);
  } else {
    if (!namesOnly) std::printf("    PID  NAME  [INTERFACE]\n");
    std::fputs(text.c_str(), stdout);
  }
  if (leftBehind()) endLeavingCalls(exitCode);
  return exitCode;
}

// The service registered as `name`, or null after reporting why the platform found none.
ndk::SpAIBinder find(const ToolInvocation& inv, Json& json, const std::string& name,
                     int* exitCode) {
  json["name"] = name;
  armFor(inv, name);
  AIBinder* found = nullptr;
  std::string reason;
  binder_status_t status =
      ABinderPlatform_lookUpService(name.c_str(), &found, &reason, ndk::AParcel_stdStringAllocator);
  ndk::SpAIBinder binder(found);
  disarmTimeout();
  if (binder.get() == nullptr) {
    json["registered"] = false;
    json["lookup"] = binder_text::statusName(status);
    *exitCode = fail(inv, json, shown(inv, reason), kExitFailed);
  }
  return binder;
}

int runCheck(const ToolInvocation& inv) {
  Json json = startJson(inv);
  const std::string& name = inv.args[0];
  int exitCode = kExitOk;
  ndk::SpAIBinder binder = find(inv, json, name, &exitCode);
  if (binder.get() == nullptr) return exitCode;
  json["registered"] = true;
  armFor(inv, name);
  binder_status_t ping = AIBinder_ping(binder.get());
  bool known = false;
  std::string descriptor = ping == STATUS_OK ? descriptorOf(binder.get(), &known) : "";
  disarmTimeout();
  json["ping"] = binder_text::statusName(ping);
  if (ping != STATUS_OK) {
    return fail(inv, json, name + ": registered, but the ping failed: " + statusText(ping),
                kExitFailed);
  }
  if (known) json["interface"] = descriptor;
  if (!inv.json) {
    std::printf("%s: registered, answers ping%s\n", shown(inv, name).c_str(),
                known ? (", interface " + shown(inv, descriptor)).c_str() : "");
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
  // Stops at the first read that fails. Bytes go out lowest first, the order word32 puts together
  // again: 0x01020304 becomes 04 03 02 01.
  while (AParcel_readInt32(parcel, &word) == STATUS_OK) {
    const uint32_t u = static_cast<uint32_t>(word);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return bytes;
}

std::string headerText(const ToolInvocation& inv, const StatusHeader& header) {
  if (!header.present) return "none (the reply does not start with a status header)";
  std::string text =
      binder_text::exceptionName(header.exception) + " (" + std::to_string(header.exception) + ")";
  if (!header.message.empty()) text += " \"" + shown(inv, header.message) + "\"";
  if (header.exception == EX_SERVICE_SPECIFIC) {
    text += " error " + std::to_string(header.serviceSpecific);
  }
  return text;
}

// Prints the reply (text or JSON members); returns its status header.
StatusHeader describeReply(const ToolInvocation& inv, const AParcel* reply, Json& json) {
  const std::vector<uint8_t> bytes = parcelBytes(reply);
  const StatusHeader header = readStatusHeader(bytes);
  const std::vector<ReadItem> items = readItems(bytes, header.present ? header.end : 0);
  Json headerJson = {{"present", header.present}};
  if (header.present) {
    headerJson["exception"] = binder_text::exceptionName(header.exception);
    headerJson["exceptionCode"] = header.exception;
    headerJson["message"] = header.message;
    if (header.exception == EX_SERVICE_SPECIFIC) {
      headerJson["serviceSpecific"] = header.serviceSpecific;
    }
    headerJson["size"] = header.end;
  }
  Json readings = Json::array();
  std::string readingText;
  char offset[32];
  for (const ReadItem& item : items) {
    readings.push_back(Json{
        {"offset", item.offset}, {"size", item.size}, {"type", item.type}, {"value", item.value}});
    std::snprintf(offset, sizeof(offset), "  %08zx  ", item.offset);
    readingText += offset + item.type + " " + shown(inv, item.value) + "\n";
  }
  json["reply"] = Json{{"size", bytes.size()},
                       {"header", std::move(headerJson)},
                       {"hex", binder_text::toHex(bytes)},
                       {"reading", std::move(readings)}};
  if (inv.json) return header;
  std::printf("reply: %zu bytes\nheader: %s\n", bytes.size(), headerText(inv, header).c_str());
  if (!bytes.empty()) std::printf("hex:\n%s", binder_text::hexDump(bytes).c_str());
  if (!readingText.empty()) std::printf("reading:\n%s", readingText.c_str());
  return header;
}

// AIBinder_Class_define wants these three callbacks. The class only labels a binder that someone
// else serves, and no object is created from it here, so they have nothing to do.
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
  // The early returns below leave `*request` as it was, so the caller has to start it as null.
  // `*problem` is filled only where there is more to say than the status does.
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
  // A descriptor seen for the first time gets a null entry, and through the reference the new
  // class lands in the map itself.
  AIBinder_Class*& clazz = (*classes)[descriptor];
  if (clazz == nullptr) {
    clazz = AIBinder_Class_define(descriptor.c_str(), noCreate, noDestroy, noTransact);
  }
  if (clazz == nullptr) return STATUS_NO_MEMORY;
  // Has to come before AIBinder_prepareTransaction, which takes the descriptor for the token from
  // the associated class.
  if (!AIBinder_associateClass(binder, clazz)) {
    *problem = "the service's binder refused its own interface";
    return STATUS_BAD_TYPE;
  }
  return AIBinder_prepareTransaction(binder, request);
}

int runCall(const ToolInvocation& inv) {
  Json json = startJson(inv);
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
  json["code"] = code;
  json["flags"] = flags;
  const bool token = !inv.noToken && code >= kFirstCall && code <= kLastCall;
  json["token"] = token;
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
  json["status"] = binder_text::statusName(status);
  json["statusCode"] = status;
  if (!inv.json) std::printf("status: %s\n", statusText(status).c_str());
  if (status != STATUS_OK) {
    json["ok"] = false;
    if (inv.json) printJson(json);
    return kExitFailed;
  }
  if ((flags & FLAG_ONEWAY) != 0) return succeed(inv, json);
  const StatusHeader header = describeReply(inv, reply, json);
  if (header.present && header.exception != EX_NONE) {
    // The transaction went through, but the service answered with an exception.
    json["exception"] = binder_text::exceptionName(header.exception);
    return fail(inv, json,
                name + ": the reply carries " + binder_text::exceptionName(header.exception) +
                    " (" + std::to_string(header.exception) + ")",
                kExitException);
  }
  return succeed(inv, json);
}

// Collects what a service writes to `fd` (the read end of a pipe) until it is closed, keeping
// the first kMaxHeldOutput bytes.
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
          const size_t room = kMaxHeldOutput - text_.size();
          const size_t size = static_cast<size_t>(n);
          if (size > room) cut_ = true;
          text_.append(buffer, size > room ? room : size);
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
  // More than kMaxHeldOutput bytes came (after finish()).
  bool cut() const { return cut_; }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread thread_;
  std::string text_;
  bool cut_ = false;
};

// The pointers borrow from `words`, which must outlive them unchanged. Both callers pass 1 to skip
// NAME. No null closes the list, so its size has to be passed along.
std::vector<const char*> pointers(const std::vector<std::string>& words, size_t from) {
  std::vector<const char*> out;
  for (size_t i = from; i < words.size(); ++i) out.push_back(words[i].c_str());
  return out;
}

int runDump(const ToolInvocation& inv) {
  if (inv.listOnly) return runList(inv, true);
  Json json = startJson(inv);
  const std::string& name = inv.args[0];
  int exitCode = kExitOk;
  ndk::SpAIBinder binder = find(inv, json, name, &exitCode);
  if (binder.get() == nullptr) return exitCode;
  std::vector<const char*> args = pointers(inv.args, 1);
  std::fflush(stdout);
  auto dump = [&](int fd) {
    return AIBinder_dump(binder.get(), fd, args.data(), static_cast<uint32_t>(args.size()));
  };
  armFor(inv, name);
  if (!inv.json && inv.raw) {
    // As it comes, straight to standard output.
    binder_status_t status = dump(STDOUT_FILENO);
    disarmTimeout();
    json["status"] = binder_text::statusName(status);
    if (status != STATUS_OK) {
      return fail(inv, json, name + ": dump failed: " + statusText(status), kExitFailed);
    }
    return kExitOk;
  }
  // Read as it comes: shown piece by piece with its controls escaped, or held for the JSON line
  // up to kMaxHeldOutput bytes.
  std::string held;
  // Room for the whole bound at once: growing by doubling would need twice the bound for a while
  // (the pages are only taken as the dump fills them).
  if (inv.json) held.reserve(kMaxHeldOutput);
  binder_text::ControlEscaper escaper(true);
  const PipedCallResult result = readWhileCalling(
      dump, inv.json ? kMaxHeldOutput : SIZE_MAX, [&](const char* data, size_t size) {
        if (inv.json) {
          held.append(data, size);
        } else {
          std::fputs(escaper.feed(data, size).c_str(), stdout);
        }
      });
  disarmTimeout();
  if (!inv.json) std::fputs(escaper.finish().c_str(), stdout);
  if (result.noPipe) return fail(inv, json, "cannot make a pipe or a thread", kExitFailed);
  json["status"] = result.cut ? "cut" : binder_text::statusName(result.status);
  json["dump"] = std::move(held);
  if (result.cut) {
    json["cut"] = true;
    fail(inv, json,
         name + ": the dump passed " + std::to_string(kMaxHeldOutput) +
             " bytes, the most --json holds; it is cut there (without --json it streams whole)",
         kExitFailed);
    endLeavingCalls(kExitFailed);
  }
  if (result.status != STATUS_OK) {
    return fail(inv, json, name + ": dump failed: " + statusText(result.status), kExitFailed);
  }
  return succeed(inv, json);
}

int runShell(const ToolInvocation& inv) {
  Json json = startJson(inv);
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
  json["status"] = binder_text::statusName(status);
  json["statusCode"] = status;
  json["out"] = out.finish();
  json["err"] = err.finish();
  if (out.cut() || err.cut()) json["cut"] = true;
  disarmTimeout();
  if (status != STATUS_OK) {
    json["ok"] = false;
    if (inv.json) printJson(json);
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
  // The parser lets five command words through, so what remains here is shell.
  return runShell(inv);
}

}  // namespace binder_tool
