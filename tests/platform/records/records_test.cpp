// The surrounding records on the example fixture: it loads and survives a
// dump into another store; nodes and interfaces find their most specific
// record in one query and keep it; bridge membership, VXLAN records, the
// global settings, a bond's capabilities and leg update count, a space's
// provider profiles, providers by network id, and what deletes do.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/test_store.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/install.h"
#include "zkcore_leg/platform/records/interface.h"
#include "zkcore_leg/platform/records/legacy_legs.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/records/settings.h"

namespace {

using Json = nlohmann::ordered_json;
using zkcore::platform::Aggregator;
using zkcore::platform::Bond;
using zkcore::platform::Interface;
using zkcore::platform::MobileBroadbandProvider;
using zkcore::platform::MobileBroadbandProviderProfile;
using zkcore::platform::Node;
using zkcore::platform::Settings;
using zkcore::platform::Space;

const std::string kExample = std::string(EXAMPLES_DIR) + "/surroundings.json";

// A host with the surrounding records installed over a migrated store.
struct Surroundings {
  // The record types are registered before the session is made, and migrate() comes last, as it
  // creates the tables for what the registry holds by then.
  explicit Surroundings(const std::string& url) : host({.store_url = url}) {
    zkcore::platform::install_surrounding_records(host.registry());
    session = std::make_unique<zkcore::platform::Session>(host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(*session);
  }
  // Must stay above the session, which uses it: members are destroyed in reverse order, so the
  // session goes first.
  zkcore::platform::Host host;
  std::unique_ptr<zkcore::platform::Session> session;
};

// Every test starts from the example fixture.
class RecordsTest : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The base SetUp() may have skipped or failed, and that ends its own body but not this one.
    // Carrying on would migrate and load a store for a test that does not run.
    if (IsSkipped() || HasFatalFailure()) return;
    surroundings_ = std::make_unique<Surroundings>(url());
    zkcore::platform::load_fixtures(session(), {kExample});
  }
  void TearDown() override {
    // The session closes before the base class tears down what it was opened on.
    surroundings_.reset();
    StoreTest::TearDown();
  }

  zkcore::platform::Session& session() { return *surroundings_->session; }
  std::int64_t queries() { return session().connection().counts().queries; }

  // A new record of T with its defaults, filled in by `fill`, validated and stored.
  template <class T>
  std::unique_ptr<T> stored(std::function<void(T&)> fill) {
    auto record = zkcore::platform::create<T>(session());
    // Called without a check, so unlike an optional hook `fill` must be given: an empty
    // std::function would throw here.
    fill(*record);
    zkcore::platform::full_clean(*record);
    zkcore::platform::save_record(*record);
    return record;
  }

 private:
  std::unique_ptr<Surroundings> surroundings_;
};

// The entries of a fixture document, keyed by model and id, so that documents
// in different orders compare.
std::map<std::pair<std::string, std::int64_t>, Json> by_record(const Json& document) {
  std::map<std::pair<std::string, std::int64_t>, Json> out;
  // Assigning by key means that a second entry with the same model and id would replace the first,
  // so the comparison relies on each pair occurring once in a document.
  for (const Json& entry : document) out[{entry["model"], entry["pk"]}] = entry;
  return out;
}

TEST_F(RecordsTest, ExampleLoadsAndItsDumpLoadsIntoAnotherStore) {
  Json dumped = zkcore::platform::dump_fixtures(session(), {});
  std::ifstream example(kExample);
  // Compared by key because the dump need not list records in the order of the example file. The
  // two dumps at the end are compared directly, so there the order has to agree as well.
  EXPECT_EQ(by_record(dumped), by_record(Json::parse(example)));

  test_support::TempDir dir;
  std::string dump_file = (dir.path() / "dumped.json").string();
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before load_fixtures() reads it.
  std::ofstream(dump_file) << dumped.dump(2);
  test_support::TestStore other_store;
  Surroundings other(other_store.url());
  zkcore::platform::load_fixtures(*other.session, {dump_file});
  EXPECT_EQ(zkcore::platform::dump_fixtures(*other.session, {}), dumped);
}

TEST_F(RecordsTest, NodeFindsItsKindInOneQuery) {
  auto plain = stored<Node>([](Node& node) { node.name = "spare"; });
  struct Case {
    std::int64_t id;
    std::string type_name;
    std::string type_str;
  };
  const Case cases[] = {{1, "Bonder", "bonder"}, {2, "Aggregator", "aggregator"}, {*plain->id, "Node", "node"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name);
    // Fetched anew for each case, so no concrete record is kept from an earlier one and the single
    // query counted below is this node's own lookup.
    auto node = Node::objects(session()).get(c.id);
    std::int64_t before = queries();
    for (int ask = 0; ask < 3; ++ask) {
      EXPECT_EQ(node->subclass().type().name, c.type_name);
      EXPECT_EQ(node->subclass().id, c.id);
      EXPECT_EQ(&node->subclass().subclass(), &node->subclass());
      EXPECT_EQ(node->get_type_str(), c.type_str);
      EXPECT_EQ(node->subclass().get_type_str(), c.type_str);
    }
    // The first subclass() pays for the query, and the later calls, get_type_str() included, use
    // the record it found. This holds for the plain node too, where the answer is that there is no
    // more specific record.
    EXPECT_EQ(queries() - before, 1);
  }
  // Read as an Aggregator, the record is already the most specific one, so asking for its type
  // needs no query at all.
  auto aggregator = Aggregator::objects(session()).get(2);
  std::int64_t before = queries();
  EXPECT_EQ(aggregator->get_type_str(), "aggregator");
  EXPECT_EQ(queries(), before);
}

TEST_F(RecordsTest, InterfaceKindsAndBridgeMembership) {
  auto plain = stored<Interface>([](Interface& interface) {
    interface.node.set_id(1);
    interface.ifname = "lo";
  });
  struct Case {
    std::int64_t id;
    std::string type_name;
    std::optional<std::int64_t> bridge_id;
  };
  const Case cases[] = {
      {1, "EthernetInterface", std::nullopt},
      {2, "BridgeInterface", std::nullopt},
      {3, "EthernetInterface", 2},
      {4, "VLANInterface", 2},
      {5, "VXLANInterface", std::nullopt},
      {*plain->id, "Interface", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name + " " + std::to_string(c.id));
    auto interface = Interface::objects(session()).get(c.id);
    std::int64_t before = queries();
    for (int ask = 0; ask < 3; ++ask) {
      EXPECT_EQ(interface->subclass().type().name, c.type_name);
      // Asked of the base record, bridge_id() answers from the concrete record that subclass() has
      // already found. Interface 3 gives 2 both ways, and the query count stays at one. Kinds or
      // interfaces without a bridge give an empty optional.
      EXPECT_EQ(interface->bridge_id(), c.bridge_id);
      EXPECT_EQ(interface->subclass().bridge_id(), c.bridge_id);
    }
    EXPECT_EQ(queries() - before, 1);
  }
}

TEST_F(RecordsTest, VxlanRecordOfAnInterface) {
  EXPECT_EQ(Interface::objects(session()).get(5)->vxlaninterface()->vni, 42);
  auto ethernet = Interface::objects(session()).get(1);
  // Interface 1 is an Ethernet interface, so it has no VXLAN record, and the accessor throws
  // instead of returning null.
  EXPECT_THROW(ethernet->vxlaninterface(), zkcore::platform::VXLANInterface::DoesNotExist);
}

TEST_F(RecordsTest, SettingsAreTheLowestStoredOrCreatedOnce) {
  EXPECT_EQ(Settings::get(session())->id, 1);

  // Empties the table, so that the next get() has to create a record with the default speeds.
  Settings::objects(session()).remove();
  auto created = Settings::get(session());
  EXPECT_EQ(created->default_leg_down_speed, 100000.0);
  EXPECT_EQ(created->default_leg_up_speed, 10000.0);
  // A second record with a higher id and another up speed. If get() took the latest record, the
  // speed checked below would be 1.0 instead of 10000.0.
  stored<Settings>([](Settings& later) { later.default_leg_up_speed = 1.0; });

  auto again = Settings::get(session());
  EXPECT_EQ(again->id, created->id);
  EXPECT_EQ(again->default_leg_up_speed, 10000.0);
  // The one that get() created and the one stored by hand. A third would mean that the second
  // get() had created again.
  EXPECT_EQ(Settings::objects(session()).count(), 2);
}

TEST_F(RecordsTest, BondCapabilitiesAndLegUpdateCount) {
  auto bond = Bond::objects(session()).get(1);
  EXPECT_TRUE(bond->has_capability("mtu_detection"));
  // Capability names match whole: "mtu" is the beginning of "mtu_detection" but is not itself
  // listed.
  EXPECT_FALSE(bond->has_capability("mtu"));

  // Two instances of the bond, as two requests would hold: each update
  // counts, whatever count the instance last saw.
  auto other = Bond::objects(session()).get(1);
  bond->handle_leg_updated();
  other->handle_leg_updated();
  bond->handle_leg_updated();
  // This instance made two of the three updates and still shows 3, so its last call took in the
  // one made through the other instance.
  EXPECT_EQ(bond->leg_updates(), 3);
  EXPECT_EQ(Bond::objects(session()).get(1)->leg_updates(), 3);
}

TEST_F(RecordsTest, NewBondDefaultsAndSecurityChoices) {
  auto bond = zkcore::platform::create<Bond>(session());
  bond->name = "bond-2";
  bond->space.set_id(1);
  EXPECT_EQ(bond->tunnel_security, Bond::SECURITY_CHOICES::none);
  EXPECT_TRUE(bond->capabilities.empty());
  EXPECT_EQ(bond->leg_updates(), 0);
  // The defaults must pass validation as they are. This makes the failure further down the doing
  // of the changed security choice alone.
  zkcore::platform::full_clean(*bond);

  bond->tunnel_security = "tls";
  try {
    zkcore::platform::full_clean(*bond);
    ADD_FAILURE() << "an unknown security choice was accepted";
  } catch (const zkcore::platform::ValidationError& e) {
    EXPECT_EQ(e.messages_for("tunnel_security").size(), 1u);
  }
}

TEST_F(RecordsTest, SpaceProviderProfiles) {
  auto space = Space::objects(session()).get(1);
  std::int64_t before = queries();
  EXPECT_TRUE(space->allows_provider_profile(session(), 1));
  EXPECT_FALSE(space->allows_provider_profile(session(), 2));
  // One query for each of the two answers: the check asks the store each time and does not load
  // the list of profiles.
  EXPECT_EQ(queries() - before, 2);

  auto valid = space->valid_provider_profiles(session()).all();
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid[0]->id, 1);
  // A space without an id has no stored profiles to look for, so it gets an empty list and a
  // refusal, not an exception.
  auto unsaved = zkcore::platform::create<Space>(session());
  EXPECT_EQ(unsaved->valid_provider_profiles(session()).count(), 0);
  EXPECT_FALSE(unsaved->allows_provider_profile(session(), 1));
}

TEST_F(RecordsTest, ProviderByNetworkId) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"00102", 1},            // listed by both: the lower id
      {"001030", 2},           // listed by the second only
      {"0010", std::nullopt},  // a prefix of listed codes is not a code
      {"99999", std::nullopt},
  };
  for (const auto& [code, id] : cases) {
    SCOPED_TRACE(code);
    auto provider = MobileBroadbandProvider::first_with_network_id(session(), code);
    // No match gives a null pointer, which becomes an empty optional here so that the found and
    // missing cases share one comparison.
    EXPECT_EQ(provider ? provider->id : std::nullopt, id);
  }
}

TEST_F(RecordsTest, LegacyLegRecordsAreFoundById) {
  stored<zkcore::platform::DHCPLeg>([](zkcore::platform::DHCPLeg& leg) { leg.id = 7; });
  EXPECT_EQ(zkcore::platform::DHCPLeg::objects(session()).get(7)->id, 7);
  // The same id under another leg type is not found: id 7 was stored as a DHCPLeg, and a lookup as
  // StaticLeg must not return it.
  EXPECT_THROW(zkcore::platform::StaticLeg::objects(session()).get(7), zkcore::platform::StaticLeg::DoesNotExist);
}

TEST_F(RecordsTest, DeletingAnEthernetInterfaceDeletesItsVlans) {
  // Interface 4 is the VLAN on top of interface 1. It has a row in the VLAN table and one in the
  // interface table, and each is looked for separately below.
  zkcore::platform::delete_record(*Interface::objects(session()).get(1));
  EXPECT_FALSE(zkcore::platform::VLANInterface::objects(session()).filter("pk", 4).exists());
  EXPECT_FALSE(Interface::objects(session()).filter("pk", 4).exists())
      << "the VLAN's interface row outlived its VLAN row: the store's cascade of a reference held by a subtype's "
         "table deletes that table's row only";
}

TEST_F(RecordsTest, DeletingABridgeUnbridgesItsMembers) {
  zkcore::platform::delete_record(*Interface::objects(session()).get(2));
  // Interfaces 3 and 4 are the members of bridge 2. get() throws for a missing record, so these
  // lines also check that the members outlive the bridge.
  EXPECT_EQ(zkcore::platform::EthernetInterface::objects(session()).get(3)->bridge_id(), std::nullopt);
  EXPECT_EQ(zkcore::platform::VLANInterface::objects(session()).get(4)->bridge_id(), std::nullopt);
}

TEST_F(RecordsTest, DeletingANodeKeepsItsBondsAndDeletesItsInterfaces) {
  zkcore::platform::delete_record(*Node::objects(session()).get(1));
  // The bond stays with its reference to the deleted node emptied, while the interfaces, which all
  // sit on node 1 in the example, go with it.
  EXPECT_EQ(Bond::objects(session()).get(1)->bonder.id(), std::nullopt);
  EXPECT_EQ(Interface::objects(session()).count(), 0);
  // A space that is still referred to refuses to be deleted: the call throws instead of cascading
  // or emptying the reference.
  EXPECT_THROW(zkcore::platform::delete_record(*Space::objects(session()).get(1)), zkcore::platform::ProtectedError);
}

TEST_F(RecordsTest, TextForms) {
  // The interface form is built from the interface name and the node's id, while the bond and node
  // forms put the record's own id before its name in brackets.
  const std::pair<std::string, std::string> cases[] = {
      {Bond::objects(session()).get(1)->str(), "Bond 1 (bond-1)"},
      {Aggregator::objects(session()).get(2)->str(), "aggregator 2 (aggregator-1)"},
      {Interface::objects(session()).get(3)->str(), "eth1 on node 1"},
      {MobileBroadbandProviderProfile::objects(session()).get(1)->str(), "Example Mobile LTE (APN internet.example)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

}  // namespace
