// A process for the reliability tests to run beside them against one store.
//
//   leg_worker create URL LOCK BOND COUNT [ROLLBACK_EVERY]
//       saves COUNT new legs of the bond BOND, each in a transaction of its
//       own, with LOCK as the tunnel port lock; prints each leg's port on a
//       line as soon as it is committed. With ROLLBACK_EVERY = n, every n-th
//       save is rolled back on purpose after the leg was saved, and prints
//       "rolled back PORT".
//   leg_worker hold-port-lock URL LOCK
//       takes the tunnel port lock LOCK, prints "locked" and sleeps until killed.
//   leg_worker hold-write URL
//       opens a transaction that holds the store's write lock (SQLite), prints
//       "locked" and sleeps until killed.
//
// Exits 0 when done, 1 with the error on stderr, 2 for wrong arguments.

#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/host.h"
#include "platform/session.h"
#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "support/test_log.h"
#include "zkcore/leg/install.h"
#include "zkcore/leg/receivers.h"

namespace {

constexpr int kLockTimeoutMs = 60000;

std::unique_ptr<platform::Host> leg_host(const std::string& url, const std::string& lock_name) {
  auto host = std::make_unique<platform::Host>(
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
  platform::Session session(*host);
  for (int i = 1; i <= count; ++i) {
    auto leg = platform::create<test_support::ConcreteLeg>(session);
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

[[noreturn]] void hold_port_lock(const std::string& url, const std::string& lock_name) {
  auto host = leg_host(url, lock_name);
  host->lock().lock(lock_name);
  std::cout << "locked" << std::endl;
  for (;;) pause();
}

[[noreturn]] void hold_write(const std::string& url) {
  auto connection = platform::connect(url);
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
    } else if (mode == "hold-port-lock" && argc == 4) {
      hold_port_lock(argv[2], argv[3]);
    } else if (mode == "hold-write" && argc == 3) {
      hold_write(argv[2]);
    } else {
      std::cerr << "usage: leg_worker create URL LOCK BOND COUNT [ROLLBACK_EVERY] | hold-port-lock URL LOCK | "
                   "hold-write URL\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "leg_worker: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
