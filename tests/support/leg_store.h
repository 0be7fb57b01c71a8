#pragma once
// A store with the leg module installed, for the leg module's tests: a host
// whose configuration sets every entry a new leg reads, a session, and a
// bond with its bonder and current aggregator.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/test_store.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/store/value.h"

namespace test_support {

// When the fixtures' bond started its tunnel services on both nodes.
inline const zkcore::platform::Timestamp kServiceStarted{std::chrono::microseconds{1766419200000000}};

// Sets every configuration entry a new leg and its save read, with
// `lock_name` as the tunnel port lock. PostgreSQL's advisory locks are shared
// by the whole database: LegStoreTest gives each store a name of its own, so
// tests that run at once stay out of each other's way.
void set_leg_settings(zkcore::platform::Host& host, const std::string& lock_name);

class LegStoreTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Types a suite registers after the leg module's, before the store is
  // migrated (stand-ins for subtypes that come with other modules).
  virtual std::vector<const zkcore::platform::RecordType*> extra_types() const { return {}; }

  template <class T>
  std::shared_ptr<T> stored() {
    std::shared_ptr<T> record = zkcore::platform::create<T>(*session_);
    zkcore::platform::save_record(*record);
    return record;
  }

  // A new, unsaved leg of the bond with a tunnel port of its own.
  template <class T = zkcore::leg::Leg>
  std::unique_ptr<T> new_leg() {
    auto leg = zkcore::platform::create<T>(*session_);
    leg->bond.set_id(bond_->id);
    leg->tunnel_port = next_port_++;
    return leg;
  }

  std::int64_t queries() { return session_->connection().counts().queries; }

  std::unique_ptr<zkcore::platform::Host> host_;
  std::string lock_name_;  // the tunnel port lock
  std::unique_ptr<zkcore::platform::Session> session_;
  std::shared_ptr<zkcore::platform::Bonder> bonder_;
  std::shared_ptr<zkcore::platform::Aggregator> aggregator_;
  std::shared_ptr<zkcore::platform::Bond> bond_;
  std::int64_t next_port_ = 5000;
};

}  // namespace test_support
