#include "results_table.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "benchmark_names.h"

namespace bench {
namespace {

std::string key(const std::string& name, const std::string& arg, int64_t threads) {
  return name + "|" + arg + "|" + std::to_string(threads);
}

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char buffer[64];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof(buffer), pattern, args);
  va_end(args);
  return buffer;
}

std::string formatTime(double ns) {
  if (ns < 1e3) return format("%.1f ns", ns);
  if (ns < 1e6) return format("%.2f µs", ns / 1e3);
  return format("%.2f ms", ns / 1e6);
}

std::string formatRate(double per_second) {
  if (per_second >= 1e6) return format("%.2f M calls/s", per_second / 1e6);
  return format("%.1f k calls/s", per_second / 1e3);
}

std::string formatRatio(double ratio) {
  return format("%.2fx", ratio);
}

struct Row {
  std::string measurement;
  std::string ours;
  std::string baseline;
  std::string ratio;
  std::string target;
  std::string result;
};

// One figure of a row: its text, and the number a ratio is made of (empty when it did not run).
struct Figure {
  std::string text;
  std::optional<double> value;
};

Figure timeOf(const Measurement* m) {
  if (m == nullptr) return {"not run", std::nullopt};
  if (!m->error.empty()) return {"error: " + m->error, std::nullopt};
  return {formatTime(m->nanoseconds), m->nanoseconds};
}

Figure rateOf(const Measurement* m) {
  if (m == nullptr) return {"not run", std::nullopt};
  if (!m->error.empty()) return {"error: " + m->error, std::nullopt};
  auto it = m->counters.find("items_per_second");
  if (it == m->counters.end()) return {"no rate", std::nullopt};
  return {formatRate(it->second), it->second};
}

std::string verdict(const std::optional<double>& ratio, const std::function<bool(double)>& met) {
  if (!ratio) return "not measured";
  return met(*ratio) ? "met" : "**missed**";
}

Row timeRow(const std::string& measurement, const Measurement* ours, const std::string& what,
            const Measurement* baseline, const std::string& target = "", double max_ratio = 0) {
  Figure a = timeOf(ours);
  Figure b = timeOf(baseline);
  Row row{measurement, a.text, what + ": " + b.text, "", target.empty() ? "—" : target, "—"};
  std::optional<double> ratio;
  if (a.value && b.value && *b.value > 0) ratio = *a.value / *b.value;
  if (ratio) row.ratio = formatRatio(*ratio);
  if (!target.empty())
    row.result = verdict(ratio, [max_ratio](double r) { return r <= max_ratio; });
  return row;
}

std::string counterText(const Measurement* m, const char* name, std::optional<double>* value) {
  if (m == nullptr) return "not run";
  if (!m->error.empty()) return "error: " + m->error;
  auto it = m->counters.find(name);
  if (it == m->counters.end()) return "missing";
  *value = it->second;
  return format("%.0f KiB", it->second);
}

void memoryRow(std::vector<Row>* rows, const std::string& who, const Measurement* m,
               const char* reference, const char* end, int64_t calls) {
  std::optional<double> at_reference, at_end;
  std::string reference_text = counterText(m, reference, &at_reference);
  std::string end_text = counterText(m, end, &at_end);
  Row row;
  row.measurement = "RSS of the " + who + ", " + std::to_string(names::kMemoryReferenceCalls) +
                    " → " + std::to_string(calls) + " mixed calls";
  row.target = "growth ≤ 1 MiB";
  if (calls <= names::kMemoryReferenceCalls) {
    row.ours = "RSS " + reference_text;
    row.baseline = "—";
    row.result = "not measured (short run)";
  } else {
    row.ours = "RSS " + end_text;
    row.baseline =
        "after " + std::to_string(names::kMemoryReferenceCalls) + " calls: " + reference_text;
    if (at_reference && at_end) {
      double growth = *at_end - *at_reference;
      row.ratio = format("%+.0f KiB", growth);
      row.result = growth <= 1024 ? "met" : "**missed**";
    } else {
      row.result = "not measured";
    }
  }
  rows->push_back(row);
}

}  // namespace

ResultsCollector::ResultsCollector() : benchmark::ConsoleReporter(OO_None) {}

void ResultsCollector::ReportRuns(const std::vector<Run>& runs) {
  benchmark::ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) continue;
    std::string k = key(run.run_name.function_name, run.run_name.args, run.threads);
    // With repetitions the median stands for the benchmark; without, its one run does.
    if (!median && results_.count(k) != 0 && results_[k].error.empty()) continue;
    Measurement m;
    if (run.error_occurred) {
      m.error = run.error_message;
    } else {
      m.nanoseconds =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
    }
    results_[k] = m;
  }
}

const Measurement* ResultsCollector::find(const std::string& name, int64_t arg, int threads) const {
  auto it = results_.find(key(name, arg < 0 ? "" : std::to_string(arg), threads));
  return it == results_.end() ? nullptr : &it->second;
}

std::vector<std::string> ResultsCollector::errors() const {
  std::vector<std::string> out;
  for (const auto& [k, m] : results_) {
    if (m.error.empty()) continue;
    // The key is name|argument|threads.
    std::string name = k.substr(0, k.find('|'));
    std::string rest = k.substr(k.find('|') + 1);
    std::string arg = rest.substr(0, rest.find('|'));
    std::string threads = rest.substr(rest.find('|') + 1);
    if (!arg.empty()) name += "/" + arg;
    if (threads != "1") name += "/threads:" + threads;
    out.push_back(name + ": " + m.error);
  }
  return out;
}

std::string renderTable(const ResultsCollector& results, const TableSettings& settings) {
  using namespace names;
  std::vector<Row> rows;
  auto r = [&](const char* name, int64_t arg = -1, int threads = 1) {
    return results.find(name, arg, threads);
  };

  rows.push_back(timeRow("Cross-process `InitCameraHal` round trip (small call)", r(kInitCameraHal),
                         "raw socketpair ping-pong, same bytes", r(kRawInitCameraHal), "≤ 1.5x",
                         1.5));
  rows.push_back(timeRow("Cross-process `SendData`, 4 KiB", r(kSendData, kSendDataTableBytes),
                         "raw round trip, same bytes", r(kRawSendData, kSendDataTableBytes)));
  rows.push_back(timeRow("Cross-process `GetData`, 1000000 bytes", r(kGetData, kGetDataTableBytes),
                         "raw round trip, same bytes", r(kRawGetData, kGetDataTableBytes), "≤ 1.5x",
                         1.5));
  rows.push_back(timeRow("Cross-process `StartCamera`, handle with one descriptor", r(kStartCamera),
                         "raw round trip passing one fd (SCM_RIGHTS)", r(kRawStartCamera)));
  rows.push_back(timeRow("Callback round trip, service to client, nested in a call",
                         r(kCallbackNested), "raw ping-pong, same bytes", r(kRawCallback)));
  rows.push_back(timeRow("Callback round trip, service to client, from a service thread",
                         r(kCallbackThread), "raw ping-pong, same bytes", r(kRawCallback)));

  std::optional<double> ours_single, raw_single;
  for (int threads : kThreadCounts) {
    Figure ours = rateOf(r(kThroughput, -1, threads));
    Figure raw = rateOf(r(kRawThroughput, -1, threads));
    if (threads == 1) {
      ours_single = ours.value;
      raw_single = raw.value;
    }
    Row row;
    row.measurement = "Throughput, " + std::to_string(threads) + " client thread" +
                      (threads == 1 ? "" : "s") + " on one proxy";
    row.ours = ours.text;
    row.baseline = "raw, " + std::to_string(threads) + " socketpair" + (threads == 1 ? "" : "s") +
                   ": " + raw.text;
    if (ours.value && raw.value) row.ratio = formatRatio(*ours.value / *raw.value);
    row.target = "—";
    row.result = "—";
    if (threads > 1) {
      std::optional<double> scaling;
      if (ours.value && ours_single) scaling = *ours.value / *ours_single;
      row.measurement += "; scaling vs 1 thread";
      if (scaling) row.ours += " (" + formatRatio(*scaling) + " of 1 thread)";
      if (raw.value && raw_single)
        row.baseline += " (" + formatRatio(*raw.value / *raw_single) + ")";
      if (threads == 4) {
        row.target = "scaling ≥ 2.5x (4+ cores)";
        if (settings.cores < 4) {
          row.result = "n/a: " + std::to_string(settings.cores) + " cores";
        } else {
          row.result = verdict(scaling, [](double s) { return s >= 2.5; });
        }
      }
    }
    rows.push_back(row);
  }

  rows.push_back(timeRow("In process: transaction on a local binder (`InitCameraHal`)",
                         r(kLocalTransact), "direct virtual call", r(kDirectCall)));
  rows.push_back(timeRow("In process: cached `getInterfaceVersion` (proxy on a local binder)",
                         r(kCachedVersionLocal), "direct virtual call", r(kDirectCall)));
  rows.push_back(timeRow("Cached `getInterfaceVersion` on the cross-process proxy",
                         r(kCachedVersionRemote), "direct virtual call", r(kDirectCall)));

  const Measurement* memory = r(kMemory);
  memoryRow(&rows, "client", memory, "client_kib_ref", "client_kib_end", settings.memory_calls);
  memoryRow(&rows, "service", memory, "service_kib_ref", "service_kib_end", settings.memory_calls);

  std::ostringstream out;
  out << "| Measurement | Ours | Baseline | Ratio | Target | Result |\n";
  out << "|---|---:|---:|---:|---|---|\n";
  for (const Row& row : rows) {
    out << "| " << row.measurement << " | " << row.ours << " | " << row.baseline << " | "
        << (row.ratio.empty() ? "—" : row.ratio) << " | " << row.target << " | " << row.result
        << " |\n";
  }
  out << "\nRatio: our time ÷ the baseline's time for round trips (lower is better), our calls/s ÷ "
         "the baseline's for throughput (higher is better), RSS growth for memory. "
         "Round-trip times are wall-clock time per call (in a full run, the median of its "
         "repetitions); callback times are measured by the service around its callbacks only.\n";
  return out.str();
}

std::string renderChartData(const ResultsCollector& results) {
  using namespace names;
  std::ostringstream out;
  out << "# bytes sendData_ours_us sendData_raw_us getData_ours_us getData_raw_us\n";
  auto micros = [](const Measurement* m) {
    if (m == nullptr || !m->error.empty()) return std::string("NaN");
    return format("%.3f", m->nanoseconds / 1e3);
  };
  for (size_t bytes : kPayloadSizes) {
    auto arg = static_cast<int64_t>(bytes);
    out << bytes << ' ' << micros(results.find(kSendData, arg)) << ' '
        << micros(results.find(kRawSendData, arg)) << ' ' << micros(results.find(kGetData, arg))
        << ' ' << micros(results.find(kRawGetData, arg)) << '\n';
  }
  return out.str();
}

}  // namespace bench
