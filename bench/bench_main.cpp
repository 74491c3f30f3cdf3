// bench_ipc: every benchmark of the package's call paths beside its baseline, in one run, then
// the table of ratios.
//
//   bench_ipc [--calls=N] [--table=FILE] [--chart-data=FILE] [Google Benchmark flags]
//
// --calls       mixed calls of the memory run (default 1000000; RSS is also read after 10000)
// --table       also writes the Markdown table to FILE
// --chart-data  writes the round-trip-time-by-payload data for gnuplot to FILE
//
// Progress goes to stderr, the table to stdout. The exit status is 1 when a benchmark failed to
// run (a call returned an error, the service did not start); no timing is ever judged by it.
#include <android/binder_process.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "results_table.h"
#include "service_process.h"

namespace {

bool takeFlag(const char* arg, const char* flag, std::string* value) {
  size_t length = std::strlen(flag);
  if (std::strncmp(arg, flag, length) != 0 || arg[length] != '=') return false;
  *value = arg + length + 1;
  return true;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t memory_calls = 1000000;
  std::string table_path, chart_path;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (takeFlag(argv[i], "--calls", &value)) {
      memory_calls = std::strtoll(value.c_str(), nullptr, 10);
    } else if (takeFlag(argv[i], "--table", &value)) {
      table_path = value;
    } else if (takeFlag(argv[i], "--chart-data", &value)) {
      chart_path = value;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);

  // Callbacks from a thread of the service arrive on this process's pool.
  ABinderProcess_setThreadPoolMaxThreadCount(4);
  ABinderProcess_startThreadPool();

  bench::registerLatencyBenchmarks();
  bench::registerPeerBenchmarks();
  bench::registerThroughputBenchmarks();
  bench::registerLocalBenchmarks();
  bench::registerMemoryBenchmark(memory_calls);

  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;

  // Start the service from the main thread: the service dies with the thread that forked it
  // (PR_SET_PDEATHSIG), and benchmark threads come and go.
  bench::ServiceProcess::get();

  bench::ResultsCollector results;
  results.SetOutputStream(&std::cerr);
  results.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&results);
  bench::ServiceProcess::shutdown();

  bench::TableSettings settings;
  settings.cores = std::thread::hardware_concurrency();
  settings.memory_calls = memory_calls;
  std::string table = bench::renderTable(results, settings);
  std::cout << table << std::flush;

  int status = 0;
  if (!table_path.empty() && !writeFile(table_path, table)) {
    std::cerr << "bench_ipc: cannot write " << table_path << "\n";
    status = 1;
  }
  if (!chart_path.empty() && !writeFile(chart_path, bench::renderChartData(results))) {
    std::cerr << "bench_ipc: cannot write " << chart_path << "\n";
    status = 1;
  }
  for (const std::string& error : results.errors()) {
    std::cerr << "bench_ipc: failed: " << error << "\n";
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
