// What a save sends over every connection it uses (the session's, the tunnel
// port lock's and the shared cache's), and the after-commit release of the
// reserved port, which stays under the lock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "support/test_log.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/platform/services/named_lock.h"

namespace {

using test_support::ConcreteLeg;

class SaveRoundTripsTest : public test_support::LegStoreTest {
 protected:
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }

  // Round trips on the session's, the lock's and the cache's connections.
  struct Trips {
    std::int64_t session = 0;
    std::int64_t lock = 0;
    std::int64_t cache = 0;
  };
  Trips trips() {
    return {session_->connection().counts().round_trips, host_->lock().counts().round_trips,
            host_->cache().counts().round_trips};
  }

  void save_new_leg() {
    auto leg = new_leg<ConcreteLeg>();
    leg->tunnel_port.reset();
    leg->save();
  }

  // A host of its own on the same store, whose lock waits 300 ms at most.
  std::unique_ptr<zkcore::platform::Host> impatient_host() {
    auto host = std::make_unique<zkcore::platform::Host>(
        test_support::with_test_log({.store_url = url(), .lock = {.timeout_ms = 300}}));
    zkcore::leg::install(*host);
    host->registry().add(ConcreteLeg::record_type());
    test_support::set_leg_settings(*host, lock_name_);
    return host;
  }

  std::vector<std::int64_t> reserved() {
    return host_->cache().get_cache("leg_tunnel_port").get<std::vector<std::int64_t>>();
  }
};

// On PostgreSQL the reserved-port list is read with the lock's take and
// written with its release, on the lock's connection; the release after the
// commit is one round trip of its own. SQLite's lock is a file, and its cache
// a file of its own beside the store.
TEST_F(SaveRoundTripsTest, ACommittedSaveSendsNoMoreThanItNeedsOnEachConnection) {
  save_new_leg();  // opens the lock's and the cache's connections
  const Trips before = trips();
  save_new_leg();
  const Trips after = trips();
  const Trips sent{after.session - before.session, after.lock - before.lock, after.cache - before.cache};
  if (on_postgres()) {
    EXPECT_EQ(sent.lock, 3) << "take and read, write and release, then the release after commit";
    EXPECT_EQ(sent.cache, 0) << "the list goes on the lock's connection";
    EXPECT_LE(sent.session + sent.lock + sent.cache, 12);
  } else {
    EXPECT_EQ(sent.lock, 0);
    EXPECT_EQ(sent.cache, 4) << "the list read and written at the allocation and at the release";
  }
  // A leg without a provider profile: no read of the bond for its count, one
  // read of the settings record for the two speed defaults, and the change
  // feed's counter and entry.
  EXPECT_EQ(sent.session, 9);
  EXPECT_EQ(reserved(), std::vector<std::int64_t>{}) << "released after the commit";
}

// Other programs on the same store write the list back whole under the lock,
// so a removal made beside a holder would be lost when the holder writes.
TEST_F(SaveRoundTripsTest, TheReleaseOfAReservedPortWaitsForTheLockAndRemovesNothingWithoutIt) {
  auto quick = impatient_host();
  zkcore::platform::Session session(*quick);
  auto leg = zkcore::platform::create<ConcreteLeg>(session);
  leg->tunnel_port = 5002;
  host_->cache().update_cache("leg_tunnel_port", std::vector<std::int64_t>{5001, 5002});

  host_->lock().lock(lock_name_);
  EXPECT_THROW(leg->remove_cached_tunnel_port(), zkcore::platform::LockTimeout);
  EXPECT_EQ(reserved(), (std::vector<std::int64_t>{5001, 5002})) << "nothing removed without the lock";
  host_->lock().unlock(lock_name_);  // still held here: the failed release took nothing from the holder

  leg->remove_cached_tunnel_port();
  EXPECT_EQ(reserved(), std::vector<std::int64_t>{5001});
}

TEST_F(SaveRoundTripsTest, AnAllocationThatCannotReadTheListReleasesTheLock) {
  host_->cache().update_cache("leg_tunnel_port", "not a list");
  EXPECT_ANY_THROW(zkcore::leg::Leg::get_next_tunnel_port(*session_));
  auto other = impatient_host();
  other->lock().lock(lock_name_);  // LockTimeout if the failed allocation still held it
  other->lock().unlock(lock_name_);
}

}  // namespace
