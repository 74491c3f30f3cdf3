/*
 * Collects benchmark outcomes while they are reported, then renders them as Markdown tables and as
 * plain columns for a chart. ReportRuns files one Measurement per name, argument and thread count,
 * and the renderers look them up again through find, so rendering belongs after the run. A lookup
 * that finds nothing or an error becomes explanatory text with an empty number, and that emptiness
 * carries through to the ratio and verdict. A partial run therefore still gives a complete table,
 * with the gaps spelled out.
 */
#include "results_table.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "allocation_counter.h"
#include "benchmark_names.h"
#include "rpc_peers.h"

namespace bench {
namespace {

// Builds the lookup key shared by ReportRuns and find, which must agree on it exactly. A benchmark
// X with argument 4096 on one thread gives "X|4096|1", and without an argument "X||1". errors()
// splits the key at the bars again, so a name must not contain one.
std::string key(const std::string& name, const std::string& arg, int64_t threads) {
  return name + "|" + arg + "|" + std::to_string(threads);
}

// Meant for short figures: anything beyond 63 characters is cut off. Error messages and labels are
// joined as strings instead. The attribute lets the compiler check the arguments against the
// pattern.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char buffer[64];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof(buffer), pattern, args);
  va_end(args);
  return buffer;
}

// Picks the unit before rounding: 1500 ns becomes "1.50 µs" and 2500000 ns becomes "2.50 ms",
// while 999.96 ns is still below the first limit and prints as "1000.0 ns".
std::string formatTime(double ns) {
  if (ns < 1e3) return format("%.1f ns", ns);
  if (ns < 1e6) return format("%.2f µs", ns / 1e3);
  return format("%.2f ms", ns / 1e6);
}

// Rates under a million stay in thousands however small they are, so 250000 gives "250.0 k
// calls/s" and 500 gives "0.5 k calls/s".
std::string formatRate(double per_second) {
  if (per_second >= 1e6) return format("%.2f M calls/s", per_second / 1e6);
  return format("%.1f k calls/s", per_second / 1e3);
}

std::string formatRatio(double ratio) {
  return format("%.2fx", ratio);
}

// One table line as finished text. Several functions fill it by position, so the order of the
// fields matters. An empty ratio is drawn as a dash by renderRows, while the other cells are
// printed as they are.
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

// Separates a benchmark that never reported from one that failed. Both leave the value empty, so
// no ratio can be formed from them, but the cell tells the reader which it was.
Figure timeOf(const Measurement* m) {
  if (m == nullptr) return {"not run", std::nullopt};
  if (!m->error.empty()) return {"error: " + m->error, std::nullopt};
  return {formatTime(m->nanoseconds), m->nanoseconds};
}

// Needs the items_per_second counter, which exists only when the benchmark reported how many items
// it processed. Without it the cell reads "no rate" and no ratio follows.
Figure rateOf(const Measurement* m) {
  if (m == nullptr) return {"not run", std::nullopt};
  if (!m->error.empty()) return {"error: " + m->error, std::nullopt};
  auto it = m->counters.find("items_per_second");
  if (it == m->counters.end()) return {"no rate", std::nullopt};
  return {formatRate(it->second), it->second};
}

// An empty ratio is never counted as a miss, so a benchmark that was filtered out or failed does
// not look like a regression.
std::string verdict(const std::optional<double>& ratio, const std::function<bool(double)>& met) {
  if (!ratio) return "not measured";
  return met(*ratio) ? "met" : "**missed**";
}

// Divides our time by the baseline's, so lower is better: 1500 ns against 1000 ns gives "1.50x".
// `max_ratio` matters only when `target` has text, and the two must be kept in step by the caller,
// since the text is merely printed while the number decides. Without a target the result is a
// dash.
Row timeRow(const std::string& measurement, const Measurement* ours, const std::string& what,
            const Measurement* baseline, const std::string& target = "", double max_ratio = 0) {
  Figure a = timeOf(ours);
  Figure b = timeOf(baseline);
  Row row{measurement, a.text, what + ": " + b.text, "", target.empty() ? "—" : target, "—"};
  std::optional<double> ratio;
  // Both figures must exist and the baseline must be above zero, which rules out a division by
  // zero.
  if (a.value && b.value && *b.value > 0) ratio = *a.value / *b.value;
  if (ratio) row.ratio = formatRatio(*ratio);
  // Judges the unrounded ratio, so 1.204 prints as "1.20x" but misses a limit of 1.2.
  if (!target.empty())
    row.result = verdict(ratio, [max_ratio](double r) { return r <= max_ratio; });
  return row;
}

// Writes `value` only when the counter is found. In the other cases the caller's optional stays
// empty and the returned text gives the reason.
std::string counterText(const Measurement* m, const char* name, std::optional<double>* value) {
  if (m == nullptr) return "not run";
  if (!m->error.empty()) return "error: " + m->error;
  auto it = m->counters.find(name);
  if (it == m->counters.end()) return "missing";
  *value = it->second;
  return format("%.0f KiB", it->second);
}

// Compares two readings from the same memory benchmark, named by the counters `reference` and
// `end`. Here the ratio column holds a difference in KiB, not a quotient.
void memoryRow(std::vector<Row>* rows, const std::string& who, const Measurement* m,
               const char* reference, const char* end, int64_t calls) {
  std::optional<double> at_reference, at_end;
  std::string reference_text = counterText(m, reference, &at_reference);
  std::string end_text = counterText(m, end, &at_end);
  Row row;
  row.measurement = "RSS of the " + who + ", " + std::to_string(names::kMemoryReferenceCalls) +
                    " → " + std::to_string(calls) + " mixed calls";
  row.target = "growth ≤ 1 MiB";
  // The benchmark makes at least the reference number of calls, so with no more than that its two
  // readings have no calls between them, and a growth figure would say nothing about leaks.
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
      // The readings are in KiB, so 1024 is the 1 MiB of the target. Going from 51200 to 52000
      // shows "+800 KiB" and is met, and so is a shrinking process.
      row.result = growth <= 1024 ? "met" : "**missed**";
    } else {
      row.result = "not measured";
    }
  }
  rows->push_back(row);
}

// "client / service" heap allocations per call of `m`.
Row allocationRow(const std::string& call, const Measurement* m, bool target) {
  Row row{"Heap allocations per steady-state " + call + " call (client / service)",
          "",
          "0 / 0",
          "—",
          target ? "0 / 0" : "—",
          "—"};
  // Checked first, because without counting the allocation counters carry no information, even if
  // the timing itself is good.
  if (!counting()) {
    row.ours = "not counted (sanitizer build)";
    if (target) row.result = "not measured";
    return row;
  }
  // Used only to learn whether the benchmark ran without error. The time is not shown in this row.
  Figure time = timeOf(m);
  if (!time.value) {
    row.ours = time.text;
    if (target) row.result = "not measured";
    return row;
  }
  auto client = m->counters.find("allocs_client");
  auto service = m->counters.find("allocs_service");
  if (client == m->counters.end() || service == m->counters.end()) {
    row.ours = "missing";
    if (target) row.result = "not measured";
    return row;
  }
  row.ours = format("%.2f / %.2f", client->second, service->second);
  // The limit matches the two decimals shown: a value under 0.005 prints as 0.00. Four allocations
  // over 1000 calls give 0.004 and still count as met, but both processes must be under the limit.
  if (target) row.result = client->second < 0.005 && service->second < 0.005 ? "met" : "**missed**";
  return row;
}

// A peer's figure for the peers' table: its time and our time as a multiple of it.
std::string besideOurs(const Measurement* peer, const Measurement* ours, bool built,
                       const char* package) {
  // Comes before the lookup result is used, so a peer left out of the build is told apart from one
  // that merely did not run. `package` is used only here, which is why columns that are always
  // built pass an empty string.
  if (!built) return std::string("not built (") + package + " absent)";
  Figure a = timeOf(ours);
  Figure b = timeOf(peer);
  if (!b.value) return b.text;
  if (!a.value || *b.value <= 0) return b.text;
  // With ours at 30 µs and the peer at 20 µs the cell reads "20.00 µs (ours 1.50x)". If only our
  // figure is absent, the peer's time still stands alone.
  return b.text + " (ours " + formatRatio(*a.value / *b.value) + ")";
}

// The fastest peer's time of GetData of `bytes`, for the "faster than every peer" target; null
// when no peer ran.
const Measurement* fastestPeer(const ResultsCollector& results, int64_t bytes, std::string* which) {
  const Measurement* best = nullptr;
  // Keeps the lower time of the candidates seen so far. On a tie the earlier one stays, and a
  // failed or absent peer is passed over. `which` changes only together with `best`, so the label
  // belongs to the returned measurement.
  auto consider = [&](const char* name, const char* label) {
    const Measurement* m = results.find(name, bytes);
    if (m == nullptr || !m->error.empty()) return;
    if (best == nullptr || m->nanoseconds < best->nanoseconds) {
      best = m;
      *which = label;
    }
  };
  consider(names::kCapnpGetData, "Cap'n Proto RPC");
  consider(names::kSdBusGetData, "sd-bus peer to peer");
  return best;
}

std::string renderRows(const std::vector<Row>& rows) {
  std::ostringstream out;
  out << "| Measurement | Ours | Baseline | Ratio | Target | Result |\n";
  out << "|---|---:|---:|---:|---|---|\n";
  for (const Row& row : rows) {
    out << "| " << row.measurement << " | " << row.ours << " | " << row.baseline << " | "
        << (row.ratio.empty() ? "—" : row.ratio) << " | " << row.target << " | " << row.result
        << " |\n";
  }
  return out.str();
}

// Draws the second table, where each cell is a peer's own time with ours as a multiple of it.
// `ours` is looked up again for each row, because every payload size has its own GetData
// measurement.
std::string renderPeers(const ResultsCollector& results) {
  using namespace names;
  std::ostringstream out;
  out << "| Call | Ours | Raw socketpair, same bytes | One-copy limit | Package floor | "
         "Cap'n Proto RPC | sd-bus peer to peer |\n";
  out << "|---|---:|---:|---:|---:|---:|---:|\n";
  const Measurement* ours = results.find(kInitCameraHal);
  out << "| Small call (`InitCameraHal`) | " << timeOf(ours).text << " | "
      << besideOurs(results.find(kRawInitCameraHal), ours, true, "") << " | — | — | "
      << besideOurs(results.find(kCapnpSmall), ours, capnpBuilt(), "libcapnp-dev") << " | "
      << besideOurs(results.find(kSdBusSmall), ours, sdBusBuilt(), "libsystemd-dev") << " |\n";
  for (size_t bytes : kPeerTableBytes) {
    auto arg = static_cast<int64_t>(bytes);
    ours = results.find(kGetData, arg);
    out << "| `GetData`, " << bytes << " bytes | " << timeOf(ours).text << " | "
        << besideOurs(results.find(kRawGetData, arg), ours, true, "") << " | "
        << besideOurs(results.find(kOneCopyGetData, arg), ours, true, "") << " | "
        << besideOurs(results.find(kFloorGetData, arg), ours, true, "") << " | "
        << besideOurs(results.find(kCapnpGetData, arg), ours, capnpBuilt(), "libcapnp-dev") << " | "
        << besideOurs(results.find(kSdBusGetData, arg), ours, sdBusBuilt(), "libsystemd-dev")
        << " |\n";
  }
  out << "\nIn parentheses: our time as a multiple of that column's (below 1: ours is faster). "
         "The package floor is the one-copy limit plus the two passes over the bytes that the "
         "package itself makes whatever the transport: the dispatcher's zero fill of the "
         "implementation's vector and the proxy's copy into the caller's vector. "
         "Every serving end runs on a thread of the bench service; the peers' clients copy the "
         "data into a vector the caller keeps, as ours does.\n";
  return out.str();
}

}  // namespace

// OO_None asks for console output without colour or tabular counters.
ResultsCollector::ResultsCollector() : benchmark::ConsoleReporter(OO_None) {}

// Passes the runs on to the console first, then keeps what the tables need. The framework may call
// this many times, so results_ accumulates across calls. Aggregates other than the median, such as
// mean and standard deviation, are dropped. A median replaces whatever is stored, while a plain
// run fills an empty slot or takes the place of an error.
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
      // The reported time is per iteration in the benchmark's own unit, so it is brought to
      // nanoseconds here. For milliseconds the multiplier is 1000, and 2.5 becomes 2.5 * 1e9 /
      // 1000 = 2500000.
      m.nanoseconds =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
    }
    results_[k] = m;
  }
}

// A negative `arg` means the benchmark has no argument and gives the empty middle part of the key.
// The pointer leads into results_, so the collector keeps ownership and must outlive it, and null
// means nothing was reported under that key.
const Measurement* ResultsCollector::find(const std::string& name, int64_t arg, int threads) const {
  auto it = results_.find(key(name, arg < 0 ? "" : std::to_string(arg), threads));
  return it == results_.end() ? nullptr : &it->second;
}

// Turns keys back into readable names: "X|4096|4" becomes "X/4096/threads:4" followed by the
// message. A thread count of 1 is left out.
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

// Adds rows in the order they are to appear. Lookups that find nothing still yield a row, so the
// shape of the table does not depend on which benchmarks were selected.
std::string renderTable(const ResultsCollector& results, const TableSettings& settings) {
  using namespace names;
  std::vector<Row> rows;
  auto r = [&](const char* name, int64_t arg = -1, int threads = 1) {
    return results.find(name, arg, threads);
  };

  rows.push_back(timeRow(
      "Cross-process `InitCameraHal` round trip (small call), calling and serving thread on one "
      "CPU",
      r(kInitCameraHalPinned), "raw socketpair ping-pong, same bytes, same CPU",
      r(kRawInitCameraHalPinned), "≤ 1.2x", 1.2));
  rows.push_back(
      timeRow("Cross-process `InitCameraHal` round trip (small call), placed by the "
              "scheduler",
              r(kInitCameraHal), "raw socketpair ping-pong, same bytes", r(kRawInitCameraHal)));
  rows.push_back(timeRow("Cross-process `SendData`, 4 KiB", r(kSendData, kSendDataTableBytes),
                         "raw round trip, same bytes", r(kRawSendData, kSendDataTableBytes)));
  for (size_t bytes : kPeerTableBytes) {
    // This size gets its own rows below, against several baselines, and would otherwise appear
    // twice.
    if (bytes == kGetDataTableBytes) continue;
    auto arg = static_cast<int64_t>(bytes);
    // Integer division, so 65536 is labelled 64 KiB. A size that is not a multiple of 1024 would
    // be rounded down in the label.
    rows.push_back(timeRow("Cross-process `GetData`, " + std::to_string(bytes / 1024) + " KiB",
                           r(kGetData, arg), "raw round trip, same bytes", r(kRawGetData, arg),
                           "≤ 1.5x", 1.5));
  }
  rows.push_back(timeRow("Cross-process `GetData`, 1000000 bytes", r(kGetData, kGetDataTableBytes),
                         "raw round trip, same bytes", r(kRawGetData, kGetDataTableBytes)));
  rows.push_back(timeRow("Cross-process `GetData`, 1000000 bytes, against the one-copy limit",
                         r(kGetData, kGetDataTableBytes),
                         "bytes copied once into shared memory, plus a small ping-pong",
                         r(kOneCopyGetData, kGetDataTableBytes), "≤ 1.5x", 1.5));
  rows.push_back(timeRow("Cross-process `GetData`, 1000000 bytes, against the package's floor",
                         r(kGetData, kGetDataTableBytes),
                         "the one-copy limit plus the service's zero fill and the client's copy "
                         "into the caller's vector",
                         r(kFloorGetData, kGetDataTableBytes)));
  {
    // A placeholder label that stays in use when fastestPeer finds no candidate.
    std::string which = "fastest peer";
    const Measurement* peer = fastestPeer(results, kGetDataTableBytes, &which);
    // timeRow accepts a ratio equal to its limit, so a limit just under 1 expresses "strictly
    // faster": a tie at exactly 1 is a miss.
    rows.push_back(timeRow("Cross-process `GetData`, 1000000 bytes, against the fastest peer",
                           r(kGetData, kGetDataTableBytes), which, peer,
                           "< 1x (faster than every peer)", 0.99999));
    if (peer == nullptr) rows.back().baseline = "no peer built";
  }
  rows.push_back(timeRow("Cross-process `StartCamera`, handle with one descriptor", r(kStartCamera),
                         "raw round trip passing one fd (SCM_RIGHTS)", r(kRawStartCamera)));
  rows.push_back(timeRow("Callback round trip, service to client, nested in a call",
                         r(kCallbackNested), "raw ping-pong, same bytes", r(kRawCallback)));
  rows.push_back(timeRow("Callback round trip, service to client, from a service thread",
                         r(kCallbackThread), "raw ping-pong, same bytes", r(kRawCallback)));

  // Set by the pass for one thread and read by the later ones, so 1 has to come before the larger
  // counts in kThreadCounts for the scaling to appear.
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
    // Our rate over the raw rate, so unlike the time rows a higher figure is better here.
    if (ours.value && raw.value) row.ratio = formatRatio(*ours.value / *raw.value);
    row.target = "—";
    row.result = "—";
    // Scaling compares a side with its own single-thread rate: 100000 calls/s on one thread and
    // 260000 on four give 2.60x. It goes into the text of the cells, because the ratio column
    // already holds the comparison with raw.
    if (threads > 1) {
      std::optional<double> scaling;
      if (ours.value && ours_single) scaling = *ours.value / *ours_single;
      row.measurement += "; scaling vs 1 thread";
      if (scaling) row.ours += " (" + formatRatio(*scaling) + " of 1 thread)";
      if (raw.value && raw_single)
        row.baseline += " (" + formatRatio(*raw.value / *raw_single) + ")";
      if (threads == 4) {
        row.target = "scaling ≥ 2.5x (4+ cores)";
        // Four threads cannot run in parallel on fewer than four cores, so the target is marked as
        // not applicable rather than missed.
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

  rows.push_back(allocationRow("`InitCameraHal`", r(kInitCameraHal), true));
  rows.push_back(allocationRow("`SendData` 4 KiB", r(kSendData, kSendDataTableBytes), false));
  rows.push_back(allocationRow("`GetData` 1000000 bytes", r(kGetData, kGetDataTableBytes), false));
  rows.push_back(allocationRow("`StartCamera` with one descriptor", r(kStartCamera), false));

  // May be null when the benchmark was not selected; counterText turns that into "not run".
  const Measurement* memory = r(kMemory);
  memoryRow(&rows, "client", memory, "client_kib_ref", "client_kib_end", settings.memory_calls);
  memoryRow(&rows, "service", memory, "service_kib_ref", "service_kib_end", settings.memory_calls);

  std::ostringstream out;
  out << renderRows(rows);
  out << "\nRatio: our time ÷ the baseline's time for round trips (lower is better), our calls/s ÷ "
         "the baseline's for throughput (higher is better), RSS growth for memory. "
         "Round-trip times are wall-clock time per call (in a full run, the median of its "
         "repetitions); callback times are measured by the service around its callbacks only. "
         "Heap allocations are counted by a replaced malloc in both processes over the timed "
         "calls, after one untimed call.\n\n### Beside other RPC systems\n\n";
  out << renderPeers(results);
  return out.str();
}

// Writes one line per payload size with space-separated columns, whose order must match the header
// line above them. Times are in microseconds.
std::string renderChartData(const ResultsCollector& results) {
  using namespace names;
  std::ostringstream out;
  out << "# bytes sendData_ours_us sendData_raw_us getData_ours_us getData_raw_us "
         "getData_onecopy_us getData_capnp_us getData_sdbus_us getData_floor_us\n";
  auto micros = [](const Measurement* m) {
    // A placeholder keeps the later columns in position when a measurement is absent or failed. An
    // empty field would shift them to the left.
    if (m == nullptr || !m->error.empty()) return std::string("NaN");
    return format("%.3f", m->nanoseconds / 1e3);
  };
  for (size_t bytes : kPayloadSizes) {
    auto arg = static_cast<int64_t>(bytes);
    out << bytes << ' ' << micros(results.find(kSendData, arg)) << ' '
        << micros(results.find(kRawSendData, arg)) << ' ' << micros(results.find(kGetData, arg))
        << ' ' << micros(results.find(kRawGetData, arg)) << ' '
        << micros(results.find(kOneCopyGetData, arg)) << ' '
        << micros(results.find(kCapnpGetData, arg)) << ' '
        << micros(results.find(kSdBusGetData, arg)) << ' '
        << micros(results.find(kFloorGetData, arg)) << '\n';
  }
  return out.str();
}

}  // namespace bench
