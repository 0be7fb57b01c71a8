// A soak: many processes at once, for a while, on one PostgreSQL store, each
// in a loop of mixed work on the legs of a few bonds:
//
//   create   a new mobile broadband leg (40%)
//   update   a leg's note and speeds (20%)
//   delete   a leg (10%)
//   report   a node's status report about a leg, created or changed (20%)
//   evaluate the live state of every leg of a bond, loaded in bulk (10%)
//
// Each operation runs in a transaction of its own. An operation on a leg that
// another process deleted meanwhile (not found, or a report refused because
// its leg is gone) counts as a conflict, not an error; anything else is an
// error. At the end: operations per second by kind, conflicts and errors,
// and an audit: every leg's port distinct, every status report's leg
// present, and the reserved-port list empty once all saves committed.
//
//   LEGCTL_BENCH_PG_URL         the PostgreSQL server (a schema of its own is made)
//   LEGCTL_BENCH_SOAK_PROCESSES default 16
//   LEGCTL_BENCH_SOAK_SECONDS   default 300

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_store.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/leg/mobile_broadband_leg_status.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using Clock = std::chrono::steady_clock;
using zkcore::leg::Leg;
using zkcore::leg::MobileBroadbandLeg;
using zkcore::leg::MobileBroadbandLegStatus;

// prepare makes this many bonds and work draws an index below it, so fixture.bonds must hold
// exactly this many ids.
constexpr int kBonds = 4;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::stoi(value) : fallback;
}

std::unique_ptr<zkcore::platform::Host> soak_host(const std::string& url) {
  return bench::leg_host(url, "soak_leg_tunnel_port_allocation");
}

// Plain ids rather than records: the session that made the records ends with prepare, while
// integers carry over into the forked processes.
struct Fixture {
  std::vector<std::int64_t> bonds;
  std::int64_t bonder = 0, aggregator = 0, provider = 0;
};

// Runs once in the parent, before any fork. Tables come first, then the records in order of
// dependence: a bond is given the ids of the space, bonder and aggregator, which exist only once
// those are saved.
Fixture prepare(const std::string& url) {
  auto host = soak_host(url);
  zkcore::platform::Session session(*host, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::migrate(session);
  // Emptied before the first leg is made, so that ports the audit still finds reserved come from
  // this run.
  host->cache().cache_clear();
  Fixture fixture;
  auto space = zkcore::platform::create<zkcore::platform::Space>(session);
  zkcore::platform::save_record(*space);
  auto bonder = zkcore::platform::create<zkcore::platform::Bonder>(session);
  zkcore::platform::save_record(*bonder);
  auto aggregator = zkcore::platform::create<zkcore::platform::Aggregator>(session);
  zkcore::platform::save_record(*aggregator);
  fixture.bonder = *bonder->id;
  fixture.aggregator = *aggregator->id;
  // All bonds share one bonder and one aggregator, which is why work may take either as the
  // reporter for a leg without looking up its bond.
  for (int i = 0; i < kBonds; ++i) {
    auto bond = zkcore::platform::create<zkcore::platform::Bond>(session);
    bond->space.set_id(space->id);
    bond->bonder.set_id(bonder->id);
    bond->current_aggregator.set_id(aggregator->id);
    zkcore::platform::save_record(*bond);
    fixture.bonds.push_back(*bond->id);
  }
  auto profile = zkcore::platform::create<zkcore::platform::MobileBroadbandProviderProfile>(session);
  profile->name = "soak";
  profile->apn = "internet.example";
  zkcore::platform::save_record(*profile);
  fixture.provider = *profile->id;
  return fixture;
}

// One process's loop; its counts by operation and outcome.
nlohmann::json work(const std::string& url, const Fixture& fixture, int seconds, unsigned seed) {
  // Opened after the fork, so each process has a host and session of its own instead of sharing
  // the parent's.
  auto host = soak_host(url);
  zkcore::platform::Session session(*host);
  // The seed fixes this process's sequence of draws; how its operations interleave with those of
  // other processes still varies from run to run.
  std::mt19937 random(seed);
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Draws an id between 1 and the highest one and takes a leg at or above it, so gaps left by
  // deletions do no harm: with legs 3 and 9, a draw of 5 finds 9. The result is empty when there
  // are no legs, or when those at the top vanish between the two queries.
  auto some_leg = [&]() -> std::optional<std::int64_t> {
    const zkcore::platform::Value last = Leg::objects(session).max("id");
    if (zkcore::platform::is_null(last)) return std::nullopt;
    auto leg =
        Leg::objects(session).filter("id__gte", 1 + pick(static_cast<int>(zkcore::platform::as_int(last)))).first();
    return leg ? leg->id : std::nullopt;
  };
  std::map<std::string, std::map<std::string, int>> counts;
  // The deadline is checked only between operations, so the last one may run past it. A steady
  // clock keeps changes of the system time from altering the length.
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    // One draw is tested against cumulative bounds: 65 is not below 40 or 60 but is below 70, so
    // it means delete.
    const int roll = pick(100);
    const std::string op = roll < 40   ? "create"
                           : roll < 60 ? "update"
                           : roll < 70 ? "delete"
                           : roll < 90 ? "report"
                                       : "evaluate";
    try {
      session.atomic([&] {
        if (op == "create") {
          auto leg = zkcore::platform::create<MobileBroadbandLeg>(session);
          leg->bond.set_id(fixture.bonds[pick(kBonds)]);
          leg->provider.set_id(fixture.provider);
          // No tunnel port is set here, so choosing one is left to save(); many processes doing
          // this at once is what the audit's count of distinct ports tests.
          leg->save();
        } else if (op == "evaluate") {
          for (const auto& leg : zkcore::leg::load_legs(session, {.bond_id = fixture.bonds[pick(kBonds)]})) {
            // The result is dropped on purpose: computing the state is the load.
            leg->overall_state();
          }
        } else if (auto id = some_leg()) {
          if (op == "update") {
            // The leg may have gone since some_leg found it; the ObjectDoesNotExist that follows
            // is caught below as a conflict.
            auto leg = MobileBroadbandLeg::objects(session).get(*id);
            leg->note = "soak " + std::to_string(random());
            leg->up_speed = 1000 + pick(1000);
            leg->save();
          } else if (op == "delete") {
            MobileBroadbandLeg::objects(session).get(*id)->remove();
          } else {
            const std::int64_t reporter = pick(2) ? fixture.bonder : fixture.aggregator;
            auto report =
                MobileBroadbandLegStatus::objects(session).filter("leg", *id).filter("reporter", reporter).first();
            // A reporter's existing report on this leg is changed, and a new one is made only when
            // there is none.
            if (!report) {
              report = zkcore::platform::create<MobileBroadbandLegStatus>(session);
              report->leg.set_id(*id);
              report->reporter.set_id(reporter);
            }
            report->state = pick(2) ? "up" : "down";
            report->tx_rate = pick(100000);
            zkcore::platform::save_record(*report);
          }
        }
      });
      // Reached only after atomic has returned, so an operation that throws, even at its end, is
      // not counted as ok.
      ++counts[op]["ok"];
    } catch (const zkcore::platform::ObjectDoesNotExist&) {
      ++counts[op]["conflict"];
    } catch (const zkcore::platform::IntegrityError&) {
      ++counts[op]["conflict"];
    } catch (const std::exception& e) {
      ++counts[op]["error"];
      std::cerr << op << ": " << e.what() << "\n";
    }
  }
  return counts;
}

// Call it once the workers have ended, since a save in progress could still hold a reserved port.
// Five legs with four distinct ports would mean that two legs share one.
std::string audit(const std::string& url) {
  auto host = soak_host(url);
  zkcore::platform::Session session(*host);
  std::vector<zkcore::platform::Value> ports = Leg::objects(session).values_list("tunnel_port");
  std::set<std::int64_t> distinct;
  for (const auto& port : ports) distinct.insert(zkcore::platform::as_int(port));
  // The left join keeps reports without a matching leg and fills l.id with NULL, so the WHERE
  // clause leaves just those.
  const auto orphans = session.connection()
                           .execute(
                               "SELECT count(*) FROM zkcore_legstatus s LEFT JOIN zkcore_leg l ON l.id = s.leg_id "
                               "WHERE l.id IS NULL")
                           .rows.at(0)
                           .at(0);
  const std::size_t reserved = host->cache().get_cache("leg_tunnel_port").size();
  return std::to_string(ports.size()) + " legs, " + std::to_string(distinct.size()) + " distinct ports; " +
         std::to_string(zkcore::platform::as_int(orphans)) + " reports without their leg; " + std::to_string(reserved) +
         " ports still reserved";
}

}  // namespace

int main() {
  const char* base = std::getenv("LEGCTL_BENCH_PG_URL");
  if (!base) {
    std::cerr << "soak: LEGCTL_BENCH_PG_URL is not set\n";
    return 2;
  }
  const int processes = env_int("LEGCTL_BENCH_SOAK_PROCESSES", 16);
  const int seconds = env_int("LEGCTL_BENCH_SOAK_SECONDS", 300);
  try {
    const std::string url = bench::fresh_schema_url(base, "bench_soak_" + std::to_string(getpid()));
    const Fixture fixture = prepare(url);
    // Built before the fork, so parent and children agree on the parent's process id in the name;
    // the index i then tells the files apart.
    const std::string scratch = "/tmp/legctl-soak-" + std::to_string(getpid());
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        int status = 0;
        try {
          // The stream is a temporary, closed at the end of this statement, so the counts are
          // written out before _Exit, which would not run its destructor.
          std::ofstream(scratch + "." + std::to_string(i)) << work(url, fixture, seconds, 7919u * (i + 1)).dump();
        } catch (const std::exception& e) {
          std::cerr << "process " << i << ": " << e.what() << "\n";
          status = 1;
        }
        // Ends the child here, so it neither goes on with the parent's loop and forks more
        // processes nor runs the exit handlers it inherited.
        std::_Exit(status);
      }
      children.push_back(pid);
    }
    int failed = 0;
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      // A child killed by a signal has no exit code, so WIFEXITED is tested first; either kind of
      // failure adds one.
      failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    std::map<std::string, std::map<std::string, int>> totals;
    for (int i = 0; i < processes; ++i) {
      const std::string file = scratch + "." + std::to_string(i);
      std::ifstream in(file);
      if (!in) continue;
      const nlohmann::json counts = nlohmann::json::parse(in);
      for (const auto& [op, outcomes] : counts.items()) {
        // Sums by kind and outcome: 10 and 12 creates that went well in two processes give 22.
        for (const auto& [outcome, n] : outcomes.items()) totals[op][outcome] += n.get<int>();
      }
      std::remove(file.c_str());
    }
    std::printf("soak: %d processes for %d s on PostgreSQL; %d processes failed\n", processes, seconds, failed);
    int all = 0;
    for (const auto& [op, outcomes] : totals) {
      // An outcome that never occurred has no key, and the const map offers no operator[], hence
      // the test before at().
      int ok = outcomes.contains("ok") ? outcomes.at("ok") : 0;
      int conflicts = outcomes.contains("conflict") ? outcomes.at("conflict") : 0;
      int errors = outcomes.contains("error") ? outcomes.at("error") : 0;
      all += ok;
      // The rate divides by the configured duration, not the measured one: 1200 in 300 seconds
      // prints 4.0/s.
      std::printf("  %-9s %8d ok (%7.1f/s)  %6d conflicts  %4d errors\n", op.c_str(), ok, double(ok) / seconds,
                  conflicts, errors);
    }
    std::printf("  all       %8d ok (%7.1f/s)\n", all, double(all) / seconds);
    std::printf("audit: %s\n", audit(url).c_str());
    // The exit status reflects failed processes alone; counted errors and the audit's figures are
    // printed for the reader to judge.
    return failed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "soak: " << e.what() << "\n";
    return 1;
  }
}
