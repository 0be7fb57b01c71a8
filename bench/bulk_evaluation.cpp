// The live state of many legs at once, against the floor of reading the same
// rows:
//
//   evaluate/STORE/N  load_legs of only what the live state reads
//                     (live_state_only), then every leg's overall_state,
//                     speed_state, encryption_state, in_bond and is_up
//   floor/STORE/N     plain SELECTs of the same leg and report rows, with the
//                     same columns, through the same Connection::execute
//
// Each size gets a store of its own, filled before its first benchmark (not
// measured): N legs in bonds of 4, each with a report from its bond's bonder
// and one from its current aggregator, in a cycle of states; bandwidth
// adaptation is on for every other leg, with reported rates low enough that
// speed_state reads recent_speed.
//
// The stores come from the environment (bench/run sets it); a store whose
// variable is unset is left out:
//   LEGCTL_BENCH_SQLITE_DIR  a directory for the SQLite files, one per size
//   LEGCTL_BENCH_PG_URL      a PostgreSQL server; each size gets a schema of its own
//   LEGCTL_BENCH_SIZES       leg counts, comma-separated (default 1000,10000,100000)

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_store.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace {

using namespace std::chrono_literals;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;
using zkcore::platform::Session;

constexpr std::int64_t kLegsPerBond = 4;
constexpr std::int64_t kAggregators = 8;
constexpr std::int64_t kFirstTunnelPort = 10000;
const zkcore::platform::Timestamp kServiceStarted{1766419200000000us};

// What a leg's aggregator and bonder report (state and flapping), in a cycle
// that reaches every overall state.
struct Mix {
  const char* aggregator;
  const char* bonder;
  const char* flapping;
};
constexpr Mix kMixes[] = {
    {"up", "up", "healthy"},        {"ssl up", "ssl up", "healthy"},   {"up", "ssl up", "healthy"},
    {"down", "up", "healthy"},      {"up", "pending", "flapping up"},  {"ssl init", "up", "unknown"},
    {"analyzing", "up", "healthy"}, {"unknown", "unknown", "unknown"},
};

std::int64_t stored_leg(Session& session, std::int64_t bond_id, std::int64_t index) {
  auto leg = zkcore::platform::create<Leg>(session);
  leg->bond.set_id(bond_id);
  leg->tunnel_port = kFirstTunnelPort + index;
  leg->link_mode = index % 5 == 4 ? "idle" : "active";
  leg->bandwidth_adaptation = index % 2 == 1;
  leg->down_speed = 100;
  leg->up_speed = 10;
  leg->bandwidth_adaptation_warn = 80;
  leg->bandwidth_adaptation_limit = 50;
  zkcore::platform::save_record(*leg);
  return *leg->id;
}

// A report as a node that has sent every group of values leaves it, each
// group with its time; the adjusted rate was set after the tunnel service
// started, so it is recent.
void store_report(Session& session, std::int64_t leg_id, std::int64_t reporter_id, const char* state,
                  const char* flapping, double rate) {
  const zkcore::platform::Timestamp reported = kServiceStarted + 1s;
  auto report = zkcore::platform::create<LegStatus>(session);
  report->leg.set_id(leg_id);
  report->reporter.set_id(reporter_id);
  report->bound_tunnel_ip = "192.0.2.1";
  report->connected_tunnel_ip = "198.51.100.1";
  report->state = state;
  report->up_state = "tunnel";
  report->detected_packet_loss = 0.01;
  report->flapping = flapping;
  report->in_bond = true;
  report->ping_time = 0.5;
  report->fail_time = 2;
  report->detected_latency = 21.5;
  report->detected_latency_stdev = 1.5;
  report->path_mtu = 1400;
  report->tx_rate = rate * 1000;
  report->rx_rate = rate * 1000;
  report->adjusted_tx_rate = rate;
  report->security_mode = "None";
  for (auto* updated :
       {&report->bound_tunnel_ip_updated, &report->connected_tunnel_ip_updated, &report->state_updated,
        &report->up_state_updated, &report->detected_packet_loss_updated, &report->packet_loss_above_threshold_updated,
        &report->flapping_updated, &report->in_bond_updated, &report->ping_time_updated,
        &report->detected_latency_updated, &report->path_mtu_updated, &report->rates_updated,
        &report->adjusted_tx_rate_updated, &report->security_info_updated}) {
    *updated = reported;
  }
  zkcore::platform::save_record(*report);
}

template <class T>
std::int64_t stored(Session& session) {
  auto record = zkcore::platform::create<T>(session);
  zkcore::platform::save_record(*record);
  return *record->id;
}

void fill(Session& session, std::int64_t legs) {
  session.atomic([&] {
    std::int64_t space_id = stored<zkcore::platform::Space>(session);
    std::vector<std::int64_t> aggregators;
    for (std::int64_t i = 0; i < kAggregators; ++i)
      aggregators.push_back(stored<zkcore::platform::Aggregator>(session));
    for (std::int64_t first = 0; first < legs; first += kLegsPerBond) {
      std::int64_t bonder_id = stored<zkcore::platform::Bonder>(session);
      std::int64_t aggregator_id = aggregators[(first / kLegsPerBond) % kAggregators];
      auto bond = zkcore::platform::create<zkcore::platform::Bond>(session);
      bond->space.set_id(space_id);
      bond->bonder.set_id(bonder_id);
      bond->current_aggregator.set_id(aggregator_id);
      bond->tunnel_service_started_agg = kServiceStarted;
      bond->tunnel_service_started_bonder = kServiceStarted;
      zkcore::platform::save_record(*bond);
      for (std::int64_t i = first; i < std::min(legs, first + kLegsPerBond); ++i) {
        std::int64_t leg_id = stored_leg(session, *bond->id, i);
        const Mix& mix = kMixes[(i / 2) % std::size(kMixes)];
        // Down ratios of 0.4 and 0.7 (bad, degraded), an up ratio of 0.9.
        store_report(session, leg_id, aggregator_id, mix.aggregator, mix.flapping, i % 4 < 2 ? 40 : 70);
        store_report(session, leg_id, bonder_id, mix.bonder, "healthy", 9);
      }
    }
  });
}

// A store kind: its name and the URL of a new, empty store for a size.
struct StoreKind {
  std::string name;
  std::function<std::string(std::int64_t legs)> new_store;
};

std::vector<StoreKind> configured_stores() {
  std::vector<StoreKind> stores;
  if (const char* dir = std::getenv("LEGCTL_BENCH_SQLITE_DIR")) {
    stores.push_back({"sqlite", [dir = std::string(dir)](std::int64_t legs) {
                        return "sqlite:" + dir + "/legs-" + std::to_string(legs) + ".sqlite3";
                      }});
  }
  if (const char* url = std::getenv("LEGCTL_BENCH_PG_URL")) {
    stores.push_back({"postgresql", [url = std::string(url)](std::int64_t legs) {
                        return bench::fresh_schema_url(url, "bench_legs_" + std::to_string(legs));
                      }});
  }
  return stores;
}

std::vector<std::int64_t> configured_sizes() {
  const char* listed = std::getenv("LEGCTL_BENCH_SIZES");
  std::istringstream in(listed ? listed : "1000,10000,100000");
  std::vector<std::int64_t> sizes;
  for (std::string size; std::getline(in, size, ',');) sizes.push_back(std::stoll(size));
  return sizes;
}

// A host and a session over a filled store.
class FilledStore {
 public:
  FilledStore(const std::string& url, std::int64_t legs)
      : host_(make_host(url)),
        session_(std::make_unique<Session>(*host_, zkcore::platform::SessionPurpose::migration)) {
    auto started = std::chrono::steady_clock::now();
    zkcore::platform::migrate(*session_);
    fill(*session_, legs);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << "filled " << zkcore::platform::redact_url(url) << " with " << legs << " legs in " << std::fixed
              << std::setprecision(1) << took.count() << " s\n";
  }
  Session& session() { return *session_; }

 private:
  static std::unique_ptr<zkcore::platform::Host> make_host(const std::string& url) {
    auto host = std::make_unique<zkcore::platform::Host>(zkcore::platform::HostOptions{.store_url = url});
    zkcore::leg::install(*host);
    for (const char* name : {"BANDWIDTH_ADAPTATION_WARN", "BANDWIDTH_ADAPTATION_LIMIT"}) {
      host->settings().set(name, std::int64_t{50});
    }
    host->settings().set("BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", 5.0);
    host->settings().set("PACKET_LOSS_REMOVAL_THRESHOLD", 20.0);
    return host;
  }

  std::unique_ptr<zkcore::platform::Host> host_;
  std::unique_ptr<Session> session_;
};

// The session over the store of `kind` with `legs` legs, filled at its first
// use. One store is open at a time: benchmarks of one store and size run one
// after the other.
Session& session_for(const StoreKind& kind, std::int64_t legs) {
  static std::pair<std::string, std::int64_t> open_key;
  static std::unique_ptr<FilledStore> open;
  if (!open || open_key != std::pair{kind.name, legs}) {
    open.reset();
    open = std::make_unique<FilledStore>(kind.new_store(legs), legs);
    open_key = {kind.name, legs};
  }
  return open->session();
}

// A field of /proc/self/status, in kB ("VmRSS", "VmHWM").
double process_status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// How far the resident memory peaks above its level at construction. Free
// heap pages are handed back first, so that memory kept from an earlier run
// does not hide the growth; then the kernel's peak (VmHWM) is reset.
class PeakGrowth {
 public:
  PeakGrowth() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    base_kb_ = process_status_kb("VmRSS");
  }
  double mib() const { return (process_status_kb("VmHWM") - base_kb_) / 1024; }
  double peak_kb() const { return process_status_kb("VmHWM") - base_kb_; }
  double now_kb() const { return process_status_kb("VmRSS") - base_kb_; }

 private:
  double base_kb_;
};

// The processor time of the whole process since construction: what this
// process spent, without the time the store's server spent for it.
class ProcessTime {
 public:
  ProcessTime() : started_(std::clock()) {}
  double microseconds() const { return 1e6 * static_cast<double>(std::clock() - started_) / CLOCKS_PER_SEC; }

 private:
  std::clock_t started_;
};

// The counters both benchmarks report, so that their lines share one table:
// processor time per leg and iteration (cpu_us/leg, of this process only:
// on PostgreSQL the server's share is not in it), legs and rows (of legs
// and reports) per second of real time, statements
// per iteration, the peak growth of resident memory, and per leg that peak
// and the growth held once the load has returned (`held_kb`, the most of any
// iteration), in KiB.
void report(benchmark::State& state, std::int64_t legs, std::int64_t rows, std::int64_t queries,
            const PeakGrowth& memory, double held_kb, const ProcessTime& cpu) {
  using benchmark::Counter;
  state.counters["cpu_us/leg"] = cpu.microseconds() / static_cast<double>(legs * state.iterations());
  state.counters["legs/s"] = Counter(static_cast<double>(legs), Counter::kIsIterationInvariantRate);
  state.counters["rows/s"] = Counter(static_cast<double>(rows), Counter::kIsIterationInvariantRate);
  state.counters["queries"] = Counter(static_cast<double>(queries), Counter::kAvgIterations);
  state.counters["peak_MiB"] = memory.mib();
  state.counters["peak_KiB/leg"] = memory.peak_kb() / static_cast<double>(legs);
  state.counters["held_KiB/leg"] = held_kb / static_cast<double>(legs);
}

void evaluate_live_state(benchmark::State& state, const StoreKind& kind, std::int64_t legs) {
  Session& session = session_for(kind, legs);
  std::int64_t queries_before = session.connection().counts().queries;
  PeakGrowth memory;
  double held_kb = 0;
  std::int64_t rows = 0;
  ProcessTime cpu;
  for (auto _ : state) {
    rows = 0;
    const std::vector<std::shared_ptr<Leg>> loaded = zkcore::leg::load_legs(session, {.live_state_only = true});
    held_kb = std::max(held_kb, memory.now_kb());
    for (const auto& leg : loaded) {
      rows += 1 + (leg->bonder_status() != nullptr) + (leg->aggregator_status() != nullptr);
      benchmark::DoNotOptimize(leg->overall_state());
      benchmark::DoNotOptimize(leg->speed_state());
      benchmark::DoNotOptimize(leg->encryption_state());
      benchmark::DoNotOptimize(leg->in_bond());
      benchmark::DoNotOptimize(leg->is_up());
    }
  }
  report(state, legs, rows, session.connection().counts().queries - queries_before, memory, held_kb, cpu);
}

// SELECT id and the columns of `type`'s own table that the load reads (all,
// or those of the fields named in `only`), in id order.
std::string select_rows(const zkcore::platform::RecordType& type, const std::vector<std::string>* only = nullptr) {
  std::string columns = "id";
  for (const zkcore::platform::Field& field : type.fields) {
    if (!only || std::find(only->begin(), only->end(), field.name) != only->end()) columns += ", " + field.column();
  }
  return "SELECT " + columns + " FROM " + type.table() + " ORDER BY id";
}

void read_rows(benchmark::State& state, const StoreKind& kind, std::int64_t legs) {
  Session& session = session_for(kind, legs);
  const std::string legs_sql = select_rows(Leg::record_type());
  const std::string reports_sql = select_rows(LegStatus::record_type(), &zkcore::leg::kLiveStateReportFields);
  std::int64_t queries_before = session.connection().counts().queries;
  PeakGrowth memory;
  double held_kb = 0;
  std::int64_t rows = 0;
  ProcessTime cpu;
  for (auto _ : state) {
    zkcore::platform::ResultSet leg_rows = session.connection().execute(legs_sql);
    zkcore::platform::ResultSet report_rows = session.connection().execute(reports_sql);
    held_kb = std::max(held_kb, memory.now_kb());
    rows = std::ssize(leg_rows.rows) + std::ssize(report_rows.rows);
  }
  report(state, legs, rows, session.connection().counts().queries - queries_before, memory, held_kb, cpu);
}

// The console's output, then each evaluation's time over its floor's: of
// their medians when the benchmarks are repeated (--benchmark_repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!run.error_occurred && (single || median)) real_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    for (const auto& [name, evaluated] : real_ms_) {
      if (!name.starts_with("evaluate/")) continue;
      auto floor = real_ms_.find("floor/" + name.substr(std::string("evaluate/").size()));
      if (floor == real_ms_.end()) continue;
      out << name << " / floor: " << std::fixed << std::setprecision(1) << evaluated / floor->second << "x\n";
    }
  }

 private:
  std::map<std::string, double> real_ms_;
};

using BenchmarkFunction = void (*)(benchmark::State&, const StoreKind&, std::int64_t);
constexpr std::pair<const char*, BenchmarkFunction> kBenchmarks[] = {{"evaluate", evaluate_live_state},
                                                                     {"floor", read_rows}};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  std::vector<StoreKind> stores = configured_stores();
  if (stores.empty()) {
    std::cerr << "no store: set LEGCTL_BENCH_SQLITE_DIR and/or LEGCTL_BENCH_PG_URL (bench/run does)\n";
    return 2;
  }
  for (const StoreKind& kind : stores) {
    for (std::int64_t legs : configured_sizes()) {
      std::string suffix = "/" + kind.name + "/" + std::to_string(legs);
      for (const auto& [name, function] : kBenchmarks) {
        benchmark::RegisterBenchmark((name + suffix).c_str(), function, kind, legs)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(legs >= 100000 ? 3 : 10);
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
