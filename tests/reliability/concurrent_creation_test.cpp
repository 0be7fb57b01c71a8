// Many processes creating legs on one store at once, some of their saves
// rolled back on purpose: every stored leg has a port of its own, nobody
// deadlocks or times out, and each process gets its ports in ascending order.
// And many processes saving, deleting and reporting on the same legs at once:
// none deadlocks.

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "support/worker_process.h"
#include "zkcore_leg/platform/orm/query.h"

namespace {

using namespace std::chrono_literals;
using test_support::ConcreteLeg;
using test_support::WorkerProcess;

class ConcurrentCreationTest : public test_support::LegStoreTest {
 protected:
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }
};

TEST_F(ConcurrentCreationTest, ProcessesGetDistinctAscendingPortsThroughRollbacks) {
  const bool postgresql = session_->dialect() == zkcore::platform::Dialect::postgresql;
  const int processes = postgresql ? 16 : 8, legs_each = postgresql ? 50 : 40, rollback_every = 4;
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int i = 0; i < processes; ++i) {
    workers.push_back(std::make_unique<WorkerProcess>(
        LEG_WORKER, std::vector<std::string>{"create", url(), lock_name_, std::to_string(*bond_->id),
                                             std::to_string(legs_each), std::to_string(rollback_every)}));
  }
  std::set<std::int64_t> committed, rolled_back;
  for (int i = 0; i < processes; ++i) {
    std::int64_t previous = 0;
    for (int n = 0; n < legs_each; ++n) {
      std::string line = workers[i]->read_line(60s);
      ASSERT_NE(line, "") << "worker " << i << " stopped after " << n << " legs";
      const bool rolled = line.starts_with("rolled back ");
      const std::int64_t port = std::stoll(rolled ? line.substr(12) : line);
      EXPECT_GT(port, previous) << "worker " << i << " got a port below its previous one";
      previous = port;
      EXPECT_TRUE((rolled ? rolled_back : committed).insert(port).second) << "port " << port << " handed out twice";
    }
    EXPECT_EQ(workers[i]->wait(), 0) << "worker " << i;
  }
  for (std::int64_t port : rolled_back) EXPECT_FALSE(committed.contains(port)) << port;

  std::set<std::int64_t> stored;
  for (const auto& port : zkcore::leg::Leg::objects(*session_).values_list("tunnel_port")) {
    stored.insert(zkcore::platform::as_int(port));
  }
  EXPECT_EQ(stored, committed);
  EXPECT_EQ(committed.size(), std::size_t(processes * (legs_each - legs_each / rollback_every)));
}

TEST_F(ConcurrentCreationTest, SavesDeletesAndReportsOfTheSameLegsAtOnceNeverDeadlock) {
  constexpr int kProcesses = 8, kSeconds = 3;
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int i = 0; i < kProcesses; ++i) {
    const auto reporter = i % 2 ? bonder_->id : aggregator_->id;
    workers.push_back(std::make_unique<WorkerProcess>(
        LEG_WORKER, std::vector<std::string>{"churn", url(), lock_name_, std::to_string(*bond_->id),
                                             std::to_string(*reporter), std::to_string(kSeconds)}));
  }
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_NE(workers[i]->read_line(60s), "") << "worker " << i << " failed";
    EXPECT_EQ(workers[i]->wait(), 0) << "worker " << i;
  }
  std::set<std::int64_t> ports;
  std::size_t legs = 0;
  for (const auto& port : zkcore::leg::Leg::objects(*session_).values_list("tunnel_port")) {
    ports.insert(zkcore::platform::as_int(port));
    ++legs;
  }
  EXPECT_EQ(ports.size(), legs);
}

}  // namespace
