// A program using the installed library: opens a store, creates a mobile
// broadband leg, enters both nodes' reports about it and prints its overall
// state.
//
//   leg_consumer CONFIGURATION FIXTURE STORE_URL
//
// CONFIGURATION is a configuration file (the installed legctl.toml), FIXTURE
// the records a leg needs around it (examples/surroundings.json: a bond with
// its bonder and aggregator, a provider profile), STORE_URL a new store.

#include <zkcore_leg/leg/install.h>
#include <zkcore_leg/leg/mobile_broadband_leg.h>
#include <zkcore_leg/leg/mobile_broadband_leg_status.h>
#include <zkcore_leg/platform/host/host.h>
#include <zkcore_leg/platform/orm/fixtures.h>
#include <zkcore_leg/platform/orm/persistence.h>
#include <zkcore_leg/platform/orm/schema.h>
#include <zkcore_leg/platform/orm/session.h>
#include <zkcore_leg/platform/orm/validation.h>
#include <zkcore_leg/platform/records/bond.h>
#include <zkcore_leg/version.h>

#include <exception>
#include <iostream>

namespace {

using zkcore::leg::MobileBroadbandLeg;
using zkcore::leg::MobileBroadbandLegStatus;

// Stores `node`'s report that the leg's tunnel is in `state`, as of now.
void report(zkcore::platform::Session& session, const MobileBroadbandLeg& leg, std::int64_t node, std::string state) {
  auto status = zkcore::platform::create<MobileBroadbandLegStatus>(session);
  status->leg.set_id(leg.id);
  status->reporter.set_id(node);
  status->state = std::move(state);
  status->state_updated = session.host().clock().now();
  zkcore::platform::full_clean(*status);
  zkcore::platform::save_record(*status);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 4) {
    std::cerr << "usage: leg_consumer CONFIGURATION FIXTURE STORE_URL\n";
    return 2;
  }
  auto host = zkcore::platform::Host::from_configuration(zkcore::platform::Configuration::load(argv[1]), argv[3]);
  zkcore::leg::install(*host);
  {
    // Only a migration session creates a store that does not exist yet.
    zkcore::platform::Session migration(*host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(migration);
  }
  zkcore::platform::Session session(*host);
  zkcore::platform::load_fixtures(session, {argv[2]});

  auto bond = zkcore::platform::Bond::objects(session).get(1);
  auto leg = zkcore::platform::create<MobileBroadbandLeg>(session);
  leg->bond.set_id(bond->id);
  leg->provider.set_id(1);
  leg->access_modes = {"4g"};
  zkcore::platform::full_clean(*leg);
  leg->save();

  report(session, *leg, *bond->bonder.id(), "up");
  report(session, *leg, *bond->current_aggregator.id(), "up");
  // A leg reads its nodes' reports once: a new copy sees the two just stored.
  auto stored = MobileBroadbandLeg::objects(session).get(*leg->id);
  std::cout << "zkcore_leg " << zkcore::leg::version() << " (headers " << ZKCORE_LEG_VERSION << "): leg " << *stored->id
            << " on port " << *stored->tunnel_port << " is " << stored->overall_state() << '\n';
  return 0;
} catch (const std::exception& e) {
  std::cerr << "leg_consumer: " << e.what() << '\n';
  return 1;
}
