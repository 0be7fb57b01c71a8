// Creating legs from many processes at once, against the floor of what every
// creation must serialise on:
//
//   create     P processes each save N new mobile broadband legs of one bond,
//              each save in a transaction of its own, every 10th rolled back
//   validated  the same, each leg validated as a whole (full_clean) before
//              its save in the same transaction, as `legctl leg create` does
//   floor      P processes each run N times: take the tunnel port lock, read
//              the reserved-port list from the shared cache, write it back,
//              unlock
//
// Every run gets a fresh store. Reported per store and process count: legs
// (or loops) per second over all processes, and for each creation the statements
// and round trips of one save (measured in the first process), in all and on
// each connection it uses: the session's, the lock's and the cache's
// (statements/round trips each; a file lock sends none),
// the ratio to the floor at the same process count, and an audit: every
// stored leg has a port of its own, each process got its ports in ascending
// order, and nothing is left reserved once all saves committed (the rolled
// back ones excepted).
//
// The stores come from the environment (bench/run sets it):
//   LEGCTL_BENCH_SQLITE_DIR   a directory for the SQLite files
//   LEGCTL_BENCH_PG_URL       a PostgreSQL server; each run gets a schema of its own
//   LEGCTL_BENCH_PROCESSES    process counts, comma-separated (default 1,8,16)
//   LEGCTL_BENCH_LEGS         legs per process (default 200 on PostgreSQL, 100 on SQLite)

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_store.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/records/provider.h"

namespace {

using Clock = std::chrono::steady_clock;
using zkcore::leg::MobileBroadbandLeg;

constexpr const char* kLock = "bench_leg_tunnel_port_allocation";
constexpr int kRollbackEvery = 10;

std::unique_ptr<zkcore::platform::Host> bench_host(const std::string& url) { return bench::leg_host(url, kLock); }

struct Store {
  std::string url;
  std::int64_t bond = 0;
  std::int64_t provider = 0;
};

// A fresh, migrated store with one bond and one provider profile that the
// bond's space allows.
Store fresh_store(const std::string& url) {
  auto host = bench_host(url);
  zkcore::platform::Session session(*host, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::migrate(session);
  host->cache().cache_clear();
  auto space = zkcore::platform::create<zkcore::platform::Space>(session);
  zkcore::platform::save_record(*space);
  auto bonder = zkcore::platform::create<zkcore::platform::Bonder>(session);
  zkcore::platform::save_record(*bonder);
  auto aggregator = zkcore::platform::create<zkcore::platform::Aggregator>(session);
  zkcore::platform::save_record(*aggregator);
  auto bond = zkcore::platform::create<zkcore::platform::Bond>(session);
  bond->space.set_id(space->id);
  bond->bonder.set_id(bonder->id);
  bond->current_aggregator.set_id(aggregator->id);
  zkcore::platform::save_record(*bond);
  auto profile = zkcore::platform::create<zkcore::platform::MobileBroadbandProviderProfile>(session);
  profile->name = "bench";
  profile->apn = "internet.example";
  zkcore::platform::save_record(*profile);
  auto allowed = zkcore::platform::create<zkcore::platform::SpaceProviderProfile>(session);
  allowed->space.set_id(space->id);
  allowed->profile.set_id(profile->id);
  zkcore::platform::save_record(*allowed);
  return {url, *bond->id, *profile->id};
}

// What one save sends, per connection: the session's, the lock's and the
// cache's.
struct SaveCounts {
  zkcore::platform::StatementCounts session, lock, cache;
};

SaveCounts counts_of(zkcore::platform::Session& session) {
  zkcore::platform::Host& host = session.host();
  return {session.connection().counts(), host.lock().counts(), host.cache().counts()};
}

nlohmann::json per_save(const zkcore::platform::StatementCounts& before, const zkcore::platform::StatementCounts& after,
                        int count) {
  return {{"queries", double(after.queries - before.queries) / count},
          {"round_trips", double(after.round_trips - before.round_trips) / count}};
}

struct ChildResult {
  std::vector<std::int64_t> ports;  // committed, in order
  nlohmann::json per_save;          // {"session": {"queries":..,"round_trips":..}, "lock": .., "cache": ..}
};

enum class Validation { none, whole_record };

ChildResult create_legs(const Store& store, int count, Validation validation) {
  auto host = bench_host(store.url);
  zkcore::platform::Session session(*host);
  ChildResult result;
  const SaveCounts before = counts_of(session);
  for (int i = 1; i <= count; ++i) {
    auto leg = zkcore::platform::create<MobileBroadbandLeg>(session);
    leg->bond.set_id(store.bond);
    leg->provider.set_id(store.provider);
    struct RolledBack {};
    try {
      session.atomic([&] {
        if (validation == Validation::whole_record) zkcore::platform::full_clean(*leg);
        leg->save();
        if (i % kRollbackEvery == 0) throw RolledBack{};
      });
      result.ports.push_back(*leg->tunnel_port);
    } catch (const RolledBack&) {
    }
  }
  const SaveCounts after = counts_of(session);
  result.per_save = {{"session", per_save(before.session, after.session, count)},
                     {"lock", per_save(before.lock, after.lock, count)},
                     {"cache", per_save(before.cache, after.cache, count)}};
  return result;
}

void lock_cache_loops(const Store& store, int count) {
  auto host = bench_host(store.url);
  for (int i = 0; i < count; ++i) {
    host->lock().lock(kLock);
    nlohmann::json ports = host->cache().get_cache("leg_tunnel_port");
    host->cache().update_cache("leg_tunnel_port", ports);
    host->lock().unlock(kLock);
  }
}

// Runs `work(i)` in `processes` child processes at once; the seconds from
// the first fork to the last exit, and what each child wrote to its file.
template <class Work>
std::pair<double, std::vector<std::string>> in_processes(int processes, const std::string& scratch, Work work) {
  std::vector<pid_t> children;
  const auto started = Clock::now();
  for (int i = 0; i < processes; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        std::ofstream(scratch + "." + std::to_string(i)) << work(i);
      } catch (const std::exception& e) {
        std::cerr << "process " << i << ": " << e.what() << "\n";
        status = 1;
      }
      std::_Exit(status);
    }
    children.push_back(pid);
  }
  bool failed = false;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (failed) throw std::runtime_error("a process failed");
  std::vector<std::string> outputs;
  for (int i = 0; i < processes; ++i) {
    std::ifstream in(scratch + "." + std::to_string(i));
    outputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove((scratch + "." + std::to_string(i)).c_str());
  }
  return {seconds, outputs};
}

std::string audit(const Store& store, const std::vector<std::string>& outputs) {
  std::set<std::int64_t> handed_out;
  for (const std::string& output : outputs) {
    auto child = nlohmann::json::parse(output);
    std::int64_t previous = 0;
    for (std::int64_t port : child["ports"]) {
      if (port <= previous) return "FAILED: a process got a port below its previous one";
      if (!handed_out.insert(port).second) return "FAILED: port " + std::to_string(port) + " handed out twice";
      previous = port;
    }
  }
  auto host = bench_host(store.url);
  zkcore::platform::Session session(*host);
  std::set<std::int64_t> stored;
  for (const auto& port : zkcore::leg::Leg::objects(session).values_list("tunnel_port")) {
    stored.insert(zkcore::platform::as_int(port));
  }
  if (stored != handed_out) return "FAILED: the stored ports are not those handed out";
  const auto reserved = host->cache().get_cache("leg_tunnel_port").size();
  return "ok (" + std::to_string(stored.size()) + " legs, " + std::to_string(reserved) + " rolled back still reserved)";
}

struct Target {
  std::string name;
  std::function<std::string()> fresh_url;
  int legs;
};

std::vector<int> process_counts() {
  std::vector<int> counts;
  std::stringstream list(std::getenv("LEGCTL_BENCH_PROCESSES") ? std::getenv("LEGCTL_BENCH_PROCESSES") : "1,8,16");
  for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
  return counts;
}

// One line of results: the saves of `validation` at `processes` processes
// against the floor measured at the same count.
void create_and_report(const Target& target, const std::string& scratch, int processes, double floor_rate,
                       Validation validation) {
  Store store = fresh_store(target.fresh_url());
  auto [seconds, outputs] = in_processes(processes, scratch, [&](int) {
    ChildResult result = create_legs(store, target.legs, validation);
    return nlohmann::json{{"ports", result.ports}, {"per_save", result.per_save}}.dump();
  });
  const double rate = processes * target.legs / seconds;
  const nlohmann::json counts = nlohmann::json::parse(outputs.at(0))["per_save"];
  auto sum = [&](const char* what) {
    return counts["session"][what].get<double>() + counts["lock"][what].get<double>() +
           counts["cache"][what].get<double>();
  };
  auto part = [&](const char* connection) {
    return fmt::format("{} {:.1f}/{:.1f}", connection, counts[connection]["queries"].get<double>(),
                       counts[connection]["round_trips"].get<double>());
  };
  std::printf(
      "%-10s %2d processes x %3d %slegs: %8.0f saves/s  floor %8.0f loops/s  ratio %.2f  "
      "per save %.1f statements, %.1f round trips (%s, %s, %s)  audit %s\n",
      target.name.c_str(), processes, target.legs, validation == Validation::whole_record ? "validated " : "", rate,
      floor_rate, rate / floor_rate, sum("queries"), sum("round_trips"), part("session").c_str(), part("lock").c_str(),
      part("cache").c_str(), audit(store, outputs).c_str());
  std::fflush(stdout);
}

void run(const Target& target, const std::string& scratch) {
  for (int processes : process_counts()) {
    Store floor_store = fresh_store(target.fresh_url());
    auto [floor_seconds, unused] = in_processes(processes, scratch, [&](int) {
      lock_cache_loops(floor_store, target.legs);
      return std::string("{}");
    });
    const double floor_rate = processes * target.legs / floor_seconds;
    for (Validation validation : {Validation::none, Validation::whole_record}) {
      create_and_report(target, scratch, processes, floor_rate, validation);
    }
  }
}

int legs_per_process(int fallback) {
  const char* value = std::getenv("LEGCTL_BENCH_LEGS");
  return value ? std::stoi(value) : fallback;
}

}  // namespace

int main() {
  std::vector<Target> targets;
  const std::string scratch = "/tmp/legctl-bench-creation-" + std::to_string(getpid());
  if (const char* dir = std::getenv("LEGCTL_BENCH_SQLITE_DIR")) {
    targets.push_back(
        {"sqlite",
         [dir, n = 0]() mutable { return "sqlite:" + std::string(dir) + "/creation-" + std::to_string(n++) + ".db"; },
         legs_per_process(100)});
  }
  if (const char* url = std::getenv("LEGCTL_BENCH_PG_URL")) {
    targets.push_back({"postgresql",
                       [url = std::string(url), n = 0]() mutable {
                         return bench::fresh_schema_url(
                             url, "bench_creation_" + std::to_string(getpid()) + "_" + std::to_string(n++));
                       },
                       legs_per_process(200)});
  }
  try {
    for (const Target& target : targets) run(target, scratch);
  } catch (const std::exception& e) {
    std::cerr << "leg_creation: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
