// The first program (the README's): opens a store, creates a mobile
// broadband leg with the validated save, stores both nodes' reports about it
// and prints its overall state.
//
//   leg_consumer CONFIGURATION FIXTURE STORE_URL
//
// CONFIGURATION is a configuration file (the installed legctl.toml), FIXTURE
// the records a leg needs around it (examples/surroundings.json: a bond with
// its bonder and aggregator, a provider profile), STORE_URL a new store.

#include <zkcore_leg/app/app.h>

#include <exception>
#include <iostream>

int main(int argc, char** argv) try {
  if (argc != 4) {
    std::cerr << "usage: leg_consumer CONFIGURATION FIXTURE STORE_URL\n";
    return 2;
  }
  auto host = zkcore::platform::Host::from_configuration(zkcore::platform::Configuration::load(argv[1]), argv[3]);
  zkcore::app::install_modules(*host);
  {
    // Only a migration session creates a store that does not exist yet.
    zkcore::platform::Session migration(*host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(migration);
  }
  zkcore::platform::Session session(*host);
  zkcore::platform::load_fixtures(session, {argv[2]});

  // Validated as `legctl leg create` validates it: a bad value (say
  // bandwidth_adaptation_warn=500) is a ValidationError, and nothing is stored.
  zkcore::app::SavedLeg saved = zkcore::app::create_leg(
      session, "mobilebroadbandleg", zkcore::app::FieldValues::texts({"bond=1", "provider=1", "access_modes=4g"}));
  const zkcore::platform::Bond& bond = saved.leg->bond.get(session);
  for (auto node : {bond.bonder.id(), bond.current_aggregator.id()}) {
    zkcore::app::store_report(session, *saved.leg, *node, {"state=up", "state_updated=now"}, host->clock());
  }

  // A leg reads its nodes' reports once: found anew, it sees the two just stored.
  std::shared_ptr<zkcore::leg::Leg> leg = zkcore::app::find_leg(session, *saved.leg->id);
  std::cout << "zkcore_leg " << zkcore::leg::version() << " (headers " << ZKCORE_LEG_VERSION << "): leg " << *leg->id
            << " on port " << *leg->tunnel_port << " is " << leg->overall_state() << '\n';
  return 0;
} catch (const std::exception& e) {
  std::cerr << "leg_consumer: " << e.what() << '\n';
  return 1;
}
