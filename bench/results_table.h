// Collects the results of a benchmark run and renders them: the one table that sets each of our
// figures beside its baseline with their ratio and the target it must meet, and the data of the
// chart of round-trip time against payload size.
//
// Threads: Google Benchmark calls the reporter from its runner thread; render after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Measurement {
  double nanoseconds = 0;  // real (or manual) time per iteration
  std::map<std::string, double> counters;
  std::string error;  // empty when the benchmark ran
};

class ResultsCollector : public benchmark::ConsoleReporter {
 public:
  ResultsCollector();

  void ReportRuns(const std::vector<Run>& runs) override;

  // The measurement of benchmark `name` with argument `arg` (-1: none) and `threads` threads, or
  // null when it did not run.
  const Measurement* find(const std::string& name, int64_t arg = -1, int threads = 1) const;
  // Names of the benchmarks that failed, with their messages.
  std::vector<std::string> errors() const;

 private:
  std::map<std::string, Measurement> results_;
};

struct TableSettings {
  unsigned cores = 0;
  int64_t memory_calls = 0;
};

// A Markdown table: measurement, ours, baseline, ratio, target, result; a legend; then the table
// of ours beside the peers.
std::string renderTable(const ResultsCollector& results, const TableSettings& settings);

// Whitespace-separated columns for gnuplot: payload bytes, then microseconds of SendData (ours,
// raw) and GetData (ours, raw, the one-copy limit, Cap'n Proto, sd-bus); NaN where a figure is
// missing.
std::string renderChartData(const ResultsCollector& results);

}  // namespace bench
