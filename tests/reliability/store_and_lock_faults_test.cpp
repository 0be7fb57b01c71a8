// Saving legs through store and lock faults: a connection killed in the
// middle of a save, a write lock held by another process past the busy
// timeout, and processes killed while they hold the tunnel port lock or
// while they create legs. The other processes are real ones (leg_worker).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "support/worker_process.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using namespace std::chrono_literals;
using test_support::ConcreteLeg;
using test_support::WorkerProcess;
using zkcore::leg::Leg;

class FaultTest : public test_support::LegStoreTest {
 protected:
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }

  // Saves a new leg of the bond through `session`, in a transaction; its port.
  std::int64_t save_leg(zkcore::platform::Session& session) {
    auto leg = zkcore::platform::create<ConcreteLeg>(session);
    leg->bond.set_id(bond_->id);
    session.atomic([&] { leg->save(); });
    return *leg->tunnel_port;
  }

  std::vector<std::int64_t> stored_ports() {
    std::vector<std::int64_t> ports;
    for (const auto& port : Leg::objects(*session_).values_list("tunnel_port"))
      ports.push_back(zkcore::platform::as_int(port));
    return ports;
  }

  std::vector<std::int64_t> reserved() {
    return host_->cache().get_cache("leg_tunnel_port").get<std::vector<std::int64_t>>();
  }

  WorkerProcess worker(std::vector<std::string> args) { return WorkerProcess(LEG_WORKER, std::move(args)); }
};

TEST_F(FaultTest, AConnectionKilledInTheMiddleOfASaveStoresNothingAndHandsOutNoPortTwice) {
  if (session_->dialect() != zkcore::platform::Dialect::postgresql) GTEST_SKIP() << "a PostgreSQL connection fault";
  zkcore::platform::Session saving(*host_);
  const zkcore::platform::Value backend = saving.connection().execute("SELECT pg_backend_pid()").rows.at(0).at(0);
  bool killed = false;
  host_->signals().bond_child_created.connect([&](const zkcore::platform::ChildEvent&) {
    if (std::exchange(killed, true)) return;
    // The timeout makes the call wait until the backend is gone, so that the
    // save's next statement meets a closed connection.
    session_->connection().execute("SELECT pg_terminate_backend(CAST(? AS integer), 5000)", {backend});
  });

  std::int64_t first_port = 0;
  try {
    auto leg = zkcore::platform::create<ConcreteLeg>(saving);
    leg->bond.set_id(bond_->id);
    saving.atomic([&] { leg->save(); });
    FAIL() << "the save reported success on a dead connection";
  } catch (const zkcore::platform::ConnectionLost& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  ASSERT_TRUE(killed);
  EXPECT_TRUE(stored_ports().empty()) << "the leg is stored whole or not at all";
  ASSERT_EQ(reserved().size(), 1u) << "the lost save's port stays reserved";
  first_port = reserved()[0];

  zkcore::platform::Session next(*host_);
  const std::int64_t port = save_leg(next);
  EXPECT_NE(port, first_port);
  EXPECT_EQ(stored_ports(), std::vector<std::int64_t>{port});
}

TEST_F(FaultTest, AWriteLockHeldPastTheBusyTimeoutIsAClearErrorNotAHang) {
  if (session_->dialect() != zkcore::platform::Dialect::sqlite) GTEST_SKIP() << "SQLite's write lock";
  zkcore::platform::Host impatient({.store_url = url(), .connect = {.busy_timeout_ms = 300}});
  zkcore::leg::install(impatient);
  impatient.registry().add(ConcreteLeg::record_type());
  test_support::set_leg_settings(impatient, lock_name_);
  auto holder = worker({"hold-write", url()});
  ASSERT_EQ(holder.read_line(10s), "locked");

  zkcore::platform::Session session(impatient);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(save_leg(session), zkcore::platform::StoreBusy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  holder.kill_now();
  EXPECT_TRUE(stored_ports().empty());
  EXPECT_NO_THROW(save_leg(session));
}

TEST_F(FaultTest, AHolderOfThePortLockKilledWithSigkillDoesNotStopTheNextSave) {
  auto holder = worker({"hold-port-lock", url(), lock_name_});
  ASSERT_EQ(holder.read_line(10s), "locked");
  auto saved = std::async(std::launch::async, [&] {
    zkcore::platform::Session session(*host_);
    return save_leg(session);
  });
  EXPECT_EQ(saved.wait_for(300ms), std::future_status::timeout) << "the save waits for the lock";
  holder.kill_now();
  ASSERT_EQ(saved.wait_for(8s), std::future_status::ready) << "the lock died with its holder";
  EXPECT_EQ(saved.get(), 5000);
}

TEST_F(FaultTest, ProcessesKilledWhileCreatingLegsLeaveNoPortTwice) {
  constexpr int kWorkers = 4, kLegsEach = 25;
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.push_back(std::make_unique<WorkerProcess>(
        LEG_WORKER,
        std::vector<std::string>{"create", url(), lock_name_, std::to_string(*bond_->id), std::to_string(kLegsEach)}));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(workers[i]->read_line(30s), "") << "worker " << i << " saved no leg";
    workers[i]->kill_now();
  }
  for (int i = 2; i < kWorkers; ++i) EXPECT_EQ(workers[i]->wait(), 0) << "worker " << i << " failed";
  for (int i = 0; i < 3; ++i) save_leg(*session_);

  const std::vector<std::int64_t> ports = stored_ports();
  EXPECT_EQ(std::set<std::int64_t>(ports.begin(), ports.end()).size(), ports.size());
  EXPECT_GE(ports.size(), std::size_t{2 * kLegsEach + 2 + 3});
}

}  // namespace
