// bench_capacity: how many client processes one service holds over sockets, and at what cost.
//
//   bench_capacity [--idle=N] [--calling=N] [--hostile=N] [--calls=N] [--table=FILE]
//
// A service with the default thread pool (15 threads) runs in a child process. Then, each in
// client processes of their own (one session each): N idle clients, added in steps, with the
// service's threads, descriptors and resident memory after each step (and per session); N
// clients calling it without pause at once; and a well-behaved client's ping latency (median
// and 99th percentile of --calls pings) alone and while N hostile processes hold sessions and do
// nothing. Prints a Markdown table (and writes it to FILE). Not a test: it asserts nothing.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_crowd.h"
#include "process_memory.h"

namespace {

using bench::ClientCrowd;

constexpr char kInstance[] = "bench.capacity/default";

struct Options {
  int idle = 3000;
  int calling = 200;
  int hostile = 1000;
  int calls = 20000;
  std::string table;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* flag) -> const char* {
      size_t length = std::strlen(flag);
      return arg.compare(0, length, flag) == 0 ? argv[i] + length : nullptr;
    };
    if (const char* v = value("--idle=")) options.idle = std::atoi(v);
    if (const char* v = value("--calling=")) options.calling = std::atoi(v);
    if (const char* v = value("--hostile=")) options.hostile = std::atoi(v);
    if (const char* v = value("--calls=")) options.calls = std::atoi(v);
    if (const char* v = value("--table=")) options.table = v;
  }
  return options;
}

[[noreturn]] void serve() {
  AIBinder_Class* clazz = AIBinder_Class_define(
      "bench.capacity", [](void* args) { return args; }, [](void*) {},
      [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
        return STATUS_OK;
      });
  AIBinder* binder = AIBinder_new(clazz, nullptr);
  ABinderProcess_startThreadPool();
  if (AServiceManager_addService(binder, kInstance) != EX_NONE) _exit(1);
  ABinderProcess_joinThreadPool();
  _exit(1);
}

struct Figures {
  int threads = 0;
  int descriptors = 0;
  long rssKiB = 0;
};

Figures figuresOf(pid_t pid) {
  Figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  f.rssKiB = bench::residentKiB(pid);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++f.descriptors;
  }
  return f;
}

// The figures once the threads stopped changing for a second and a half (serving threads end a
// second after their last call).
Figures settled(pid_t pid) {
  Figures last = figuresOf(pid);
  auto since = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Figures now = figuresOf(pid);
    if (now.threads != last.threads || now.descriptors != last.descriptors) {
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500)) {
      return now;
    }
    last = now;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  char dir[] = "/tmp/bench-capacity-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("BINDER_SERVICE_DIR", dir, 1);
  pid_t service = fork();
  if (service == 0) serve();
  const std::string socket = std::string(dir) + "/bench.capacity%2Fdefault";
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::ostringstream table;
  table << "| Clients | Service threads | Descriptors | Resident KiB | KiB per session |\n"
        << "|---|---|---|---|---|\n";
  const Figures empty = settled(service);
  table << "| none | " << empty.threads << " | " << empty.descriptors << " | " << empty.rssKiB
        << " | |\n";

  // The well-behaved client, before the crowds.
  ClientCrowd timing(kInstance, 1, ClientCrowd::Mode::kTiming, options.calls);
  double alone50 = 0, alone99 = 0;
  timing.time(&alone50, &alone99);  // the first round starts what the calls need
  timing.time(&alone50, &alone99);

  {
    std::vector<std::unique_ptr<ClientCrowd>> crowds;
    int held = 0;
    const int step = std::max(1, options.idle / 3);
    while (held < options.idle) {
      crowds.push_back(std::make_unique<ClientCrowd>(kInstance, std::min(step, options.idle - held),
                                                     ClientCrowd::Mode::kIdle));
      held += crowds.back()->connected();
      if (crowds.back()->connected() == 0) break;
      const Figures f = settled(service);
      table << "| " << held << " idle | " << f.threads << " | " << f.descriptors << " | "
            << f.rssKiB << " | "
            << (held > 0 ? static_cast<double>(f.rssKiB - empty.rssKiB) / held : 0.0) << " |\n";
    }
  }
  {
    ClientCrowd calling(kInstance, options.calling, ClientCrowd::Mode::kCalling);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Figures f = figuresOf(service);
    table << "| " << calling.connected() << " calling at once | " << f.threads << " | "
          << f.descriptors << " | " << f.rssKiB << " | |\n";
  }
  double busy50 = 0, busy99 = 0;
  int hostile = 0;
  {
    ClientCrowd crowd(kInstance, options.hostile, ClientCrowd::Mode::kIdle);
    hostile = crowd.connected();
    timing.time(&busy50, &busy99);
  }
  table << "\n| Well-behaved client's ping | median µs | 99th percentile µs |\n|---|---|---|\n"
        << "| alone | " << alone50 << " | " << alone99 << " |\n"
        << "| while " << hostile << " other processes hold sessions | " << busy50 << " | " << busy99
        << " |\n";
  timing.end();
  kill(service, SIGKILL);
  waitpid(service, nullptr, 0);
  std::filesystem::remove_all(dir);
  std::fputs(table.str().c_str(), stdout);
  if (!options.table.empty()) std::ofstream(options.table) << table.str();
  return 0;
}
