#include "support/leg_store.h"

#include <functional>
#include <string>

#include "platform/orm/schema.h"
#include "zkcore/leg/install.h"

namespace test_support {

void LegStoreTest::SetUp() {
  StoreTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  host_ = std::make_unique<platform::Host>(platform::HostOptions{.store_url = url()});
  zkcore::leg::install(*host_);
  for (const platform::RecordType* type : extra_types()) host_->registry().add(*type);
  host_->settings().set("BANDWIDTH_ADAPTATION_WARN", std::int64_t{80});
  host_->settings().set("BANDWIDTH_ADAPTATION_LIMIT", std::int64_t{50});
  host_->settings().set("BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", 5.0);
  host_->settings().set("PACKET_LOSS_REMOVAL_THRESHOLD", 20.0);
  host_->settings().set("TUNNEL_PORT_START", std::int64_t{5000});
  // PostgreSQL's advisory locks are shared by the whole database: a name of
  // this store's own keeps tests that run at once out of each other's way.
  host_->settings().set("LEG_TUNNEL_PORT_ALLOCATION_LOCK",
                        "leg_tunnel_port_allocation_" + std::to_string(std::hash<std::string>{}(url())));
  session_ = std::make_unique<platform::Session>(*host_);
  platform::migrate(*session_);
  bonder_ = stored<platform::Bonder>();
  aggregator_ = stored<platform::Aggregator>();
  auto space = stored<platform::Space>();
  bond_ = platform::create<platform::Bond>(*session_);
  bond_->space.set_id(space->id);
  bond_->bonder.set_id(bonder_->id);
  bond_->current_aggregator.set_id(aggregator_->id);
  platform::save_record(*bond_);
}

void LegStoreTest::TearDown() {
  session_.reset();
  host_.reset();
  StoreTest::TearDown();
}

}  // namespace test_support
