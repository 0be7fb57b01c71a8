/*
 * Gives each test a migrated store with the leg module and a bond, and takes them down in reverse
 * order. SetUp's order matters: record types are registered before migrate() runs, and the nodes
 * and space are saved before the bond takes their ids.
 */
#include "support/leg_store.h"

#include <functional>
#include <string>

#include "support/test_log.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/platform/orm/schema.h"

namespace test_support {

void LegStoreTest::SetUp() {
  StoreTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  host_ = std::make_unique<zkcore::platform::Host>(with_test_log({.store_url = url()}));
  zkcore::leg::install(*host_);
  for (const zkcore::platform::RecordType* type : extra_types()) host_->registry().add(*type);
  // Derived from the store's URL, so fixtures on different stores get different lock names,
  // barring a hash collision.
  lock_name_ = "leg_tunnel_port_allocation_" + std::to_string(std::hash<std::string>{}(url()));
  set_leg_settings(*host_, lock_name_);
  session_ = std::make_unique<zkcore::platform::Session>(*host_, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::migrate(*session_);
  bonder_ = stored<zkcore::platform::Bonder>();
  aggregator_ = stored<zkcore::platform::Aggregator>();
  auto space = stored<zkcore::platform::Space>();
  bond_ = zkcore::platform::create<zkcore::platform::Bond>(*session_);
  bond_->space.set_id(space->id);
  bond_->bonder.set_id(bonder_->id);
  bond_->current_aggregator.set_id(aggregator_->id);
  zkcore::platform::save_record(*bond_);
}

void set_leg_settings(zkcore::platform::Host& host, const std::string& lock_name) {
  host.settings().set("BANDWIDTH_ADAPTATION_WARN", std::int64_t{80});
  host.settings().set("BANDWIDTH_ADAPTATION_LIMIT", std::int64_t{50});
  host.settings().set("BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", 5.0);
  host.settings().set("PACKET_LOSS_REMOVAL_THRESHOLD", 20.0);
  // The same number that LegStoreTest's `next_port_` starts from.
  host.settings().set("TUNNEL_PORT_START", std::int64_t{5000});
  host.settings().set("LEG_TUNNEL_PORT_ALLOCATION_LOCK", lock_name);
}

void LegStoreTest::TearDown() {
  // The session was built on the host, so it goes first; both go before the base class tears down
  // the store.
  session_.reset();
  host_.reset();
  StoreTest::TearDown();
}

}  // namespace test_support
