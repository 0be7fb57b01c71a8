// A process for the reliability tests to run beside them against one store.
//
//   leg_worker create URL LOCK BOND COUNT [ROLLBACK_EVERY]
//       saves COUNT new legs of the bond BOND, each in a transaction of its
//       own, with LOCK as the tunnel port lock; prints each leg's port on a
//       line as soon as it is committed. With ROLLBACK_EVERY = n, every n-th
//       save is rolled back on purpose after the leg was saved, and prints
//       "rolled back PORT".
//   leg_worker churn URL LOCK BOND REPORTER SECONDS
//       for SECONDS, in a loop, each step in a transaction of its own: saves
//       a new leg, changes a leg's speed, deletes a leg, or stores REPORTER's
//       report about a leg, at random among the bond's legs. A leg another
//       process deleted meanwhile is skipped; any other error ends the run.
//       Prints the number of steps done.
//   leg_worker hold-port-lock URL LOCK
//       takes the tunnel port lock LOCK, prints "locked" and sleeps until killed.
//   leg_worker hold-write URL
//       opens a transaction that holds the store's write lock (SQLite), prints
//       "locked" and sleeps until killed.
//
// Exits 0 when done, 1 with the error on stderr, 2 for wrong arguments.

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "support/test_log.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/leg/receivers.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

constexpr int kLockTimeoutMs = 60000;

std::unique_ptr<zkcore::platform::Host> leg_host(const std::string& url, const std::string& lock_name) {
  auto host = std::make_unique<zkcore::platform::Host>(
      test_support::with_test_log({.store_url = url, .lock = {.timeout_ms = kLockTimeoutMs}}));
  zkcore::leg::install(*host);
  host->registry().add(test_support::ConcreteLeg::record_type());
  // Like the real leg types: each save also tells the bond, under its row lock.
  zkcore::leg::connect_on_leg_updated(host->signals(), test_support::ConcreteLeg::record_type());
  test_support::set_leg_settings(*host, lock_name);
  return host;
}

struct RolledBack {};

void create(const std::string& url, const std::string& lock_name, std::int64_t bond, int count, int rollback_every) {
  auto host = leg_host(url, lock_name);
  zkcore::platform::Session session(*host);
  for (int i = 1; i <= count; ++i) {
    auto leg = zkcore::platform::create<test_support::ConcreteLeg>(session);
    leg->bond.set_id(bond);
    try {
      session.atomic([&] {
        leg->save();
        if (rollback_every > 0 && i % rollback_every == 0) throw RolledBack{};
      });
      std::cout << *leg->tunnel_port << std::endl;
    } catch (const RolledBack&) {
      std::cout << "rolled back " << *leg->tunnel_port << std::endl;
    }
  }
}

// A random stored leg of the bond, as its concrete type, or null.
std::unique_ptr<test_support::ConcreteLeg> some_leg(zkcore::platform::Session& session, std::int64_t bond,
                                                    unsigned pick) {
  auto legs = test_support::ConcreteLeg::objects(session).filter("bond", bond).all();
  return legs.empty() ? nullptr : std::move(legs[pick % legs.size()]);
}

void churn(const std::string& url, const std::string& lock_name, std::int64_t bond, std::int64_t reporter,
           int seconds) {
  auto host = leg_host(url, lock_name);
  zkcore::platform::Session session(*host);
  std::mt19937 random(static_cast<unsigned>(getpid()));
  int steps = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < end; ++steps) {
    const unsigned roll = random() % 4;
    try {
      session.atomic([&] {
        if (roll == 0) {
          auto leg = zkcore::platform::create<test_support::ConcreteLeg>(session);
          leg->bond.set_id(bond);
          leg->save();
        } else if (auto leg = some_leg(session, bond, random())) {
          if (roll == 1) {
            leg->up_speed += 1;
            leg->save();
          } else if (roll == 2) {
            leg->remove();
          } else {
            auto report =
                zkcore::leg::LegStatus::objects(session).filter("leg", *leg->id).filter("reporter", reporter).first();
            if (!report) {
              report = zkcore::platform::create<zkcore::leg::LegStatus>(session);
              report->leg.set_id(leg->id);
              report->reporter.set_id(reporter);
            }
            report->adjusted_tx_rate = random() % 1000;
            zkcore::platform::save_record(*report);
          }
        }
      });
    } catch (const zkcore::platform::ObjectDoesNotExist&) {
      // Deleted by another process since it was read.
    } catch (const zkcore::platform::IntegrityError&) {
      // A report about a leg deleted meanwhile, or a report another process
      // made first.
    }
  }
  std::cout << steps << std::endl;
}

[[noreturn]] void hold_port_lock(const std::string& url, const std::string& lock_name) {
  auto host = leg_host(url, lock_name);
  host->lock().lock(lock_name);
  std::cout << "locked" << std::endl;
  for (;;) pause();
}

[[noreturn]] void hold_write(const std::string& url) {
  auto connection = zkcore::platform::connect(url);
  connection->begin();
  connection->execute("UPDATE legctl_schema SET version = version");
  std::cout << "locked" << std::endl;
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "create" && (argc == 6 || argc == 7)) {
      create(argv[2], argv[3], std::stoll(argv[4]), std::stoi(argv[5]), argc == 7 ? std::stoi(argv[6]) : 0);
    } else if (mode == "churn" && argc == 7) {
      churn(argv[2], argv[3], std::stoll(argv[4]), std::stoll(argv[5]), std::stoi(argv[6]));
    } else if (mode == "hold-port-lock" && argc == 4) {
      hold_port_lock(argv[2], argv[3]);
    } else if (mode == "hold-write" && argc == 3) {
      hold_write(argv[2]);
    } else {
      std::cerr << "usage: leg_worker create URL LOCK BOND COUNT [ROLLBACK_EVERY] | churn URL LOCK BOND REPORTER "
                   "SECONDS | hold-port-lock URL LOCK | "
                   "hold-write URL\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "leg_worker: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
