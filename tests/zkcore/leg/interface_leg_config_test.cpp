// The legacy form of interface legs: the addressing it describes, the legacy
// leg record, the version 1 document and its changes; and the version 2
// document's type keys.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_secrets.h"
#include "support/interface_fixtures.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/records/legacy_legs.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::AddressingKind;
using zkcore::leg::InterfaceLeg;
using zkcore::platform::Addressing;

class InterfaceLegConfigTest : public test_support::InterfaceLegTest {
 protected:
  // Stores a legacy leg record of type T with the leg's id.
  template <class T>
  void legacy_record_for(const InterfaceLeg& leg) {
    auto record = zkcore::platform::create<T>(*session_);
    record->id = leg.id;
    zkcore::platform::save_record(*record, {.force_insert = true});
  }

  std::optional<std::int64_t> legacy_id(const InterfaceLeg& leg) {
    auto chosen = leg.legacy_addressing();
    return chosen ? chosen->id : std::nullopt;
  }

  // The keys of `document` after the leg's own version 1 keys.
  static std::vector<std::string> keys_after_minimum_mtu(const Json& document) {
    std::vector<std::string> keys;
    bool after = false;
    for (const auto& [key, value] : document.items()) {
      if (after) keys.push_back(key);
      after = after || key == "minimum_mtu";
    }
    return keys;
  }

  // Overwrites the leg's recorded version 1 document, as an older release
  // that wrote other keys would have left it.
  void record_v1(const InterfaceLeg& leg, const Json& document) {
    session_->connection().execute(
        "UPDATE zkconfig_recordedconfiguration SET config_v1 = ? WHERE record_label = ? AND record_id = ?",
        {document.dump(), std::string("zkcore.Leg"), *leg.id});
  }
};

TEST_F(InterfaceLegConfigTest, LegacyAddressingIsTheLowestIdNeitherAutoIpv6NorStaticIpv6) {
  struct Case {
    const char* name;
    std::vector<std::pair<AddressingKind, std::int64_t>> addressings;  // kind, id
    std::optional<std::int64_t> chosen;
    std::string kind;  // of the concrete record chosen
  };
  const Case cases[] = {
      {"DHCP 7 before static IPv4 9", {{AddressingKind::static4, 9}, {AddressingKind::dhcp, 7}}, 7, "dhcp"},
      {"PPPoE 3 before static IPv4 5", {{AddressingKind::static4, 5}, {AddressingKind::pppoe, 3}}, 3, "pppoe"},
      {"AutoIPv6 and static IPv6 skipped",
       {{AddressingKind::autoipv6, 1}, {AddressingKind::static6, 2}, {AddressingKind::static4, 4}},
       4,
       "static"},
      {"only AutoIPv6 and static IPv6",
       {{AddressingKind::autoipv6, 1}, {AddressingKind::static6, 2}},
       std::nullopt,
       ""},
      {"none", {}, std::nullopt, ""},
  };
  std::int64_t id_base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto leg = saved_leg();
    id_base += 100;  // ids of their own per case, in the order the case gives
    for (const auto& [kind, id] : c.addressings) add(kind, *leg->id, id_base + id);

    std::int64_t before = queries();
    auto chosen = leg->legacy_addressing();
    EXPECT_EQ(queries() - before, 1);
    EXPECT_EQ(chosen ? std::optional<std::int64_t>(*chosen->id - id_base) : std::nullopt, c.chosen);
    if (chosen) {
      EXPECT_EQ(chosen->addressing_type(), c.kind);
      EXPECT_EQ(&chosen->subclass(), chosen.get());  // already the concrete record
      EXPECT_EQ(queries() - before, 1);
    }
  }
}

TEST_F(InterfaceLegConfigTest, LegacyLegFollowsTheAddressingAtEachRead) {
  auto leg = saved_leg();
  std::int64_t dhcp = add(AddressingKind::dhcp, *leg->id, 7);
  add(AddressingKind::static4, *leg->id, 9);
  legacy_record_for<zkcore::platform::DHCPLeg>(*leg);
  legacy_record_for<zkcore::platform::StaticLeg>(*leg);

  auto legacy = leg->legacy_leg();
  EXPECT_EQ(&legacy->type(), &zkcore::platform::DHCPLeg::record_type());
  EXPECT_EQ(legacy->id, leg->id);

  // The same instance sees the deletion at its next read.
  Addressing::objects(*session_).get(dhcp)->subclass();
  zkcore::platform::delete_record(*zkcore::platform::DHCPAddressing::objects(*session_).get(dhcp));
  EXPECT_EQ(legacy_id(*leg), 9);
  EXPECT_EQ(&leg->legacy_leg()->type(), &zkcore::platform::StaticLeg::record_type());

  // A PPPoE addressing below it now, but no PPPoE legacy record.
  add(AddressingKind::pppoe, *leg->id, 8);
  EXPECT_THROW(leg->legacy_leg(), zkcore::platform::PPPoELeg::DoesNotExist);
}

TEST_F(InterfaceLegConfigTest, NoLegacyLegWithoutAUsableAddressing) {
  auto leg = saved_leg();
  add(AddressingKind::autoipv6, *leg->id);
  add(AddressingKind::static6, *leg->id);
  legacy_record_for<zkcore::platform::DHCPLeg>(*leg);
  try {
    leg->legacy_leg();
    ADD_FAILURE() << "a legacy leg was found";
  } catch (const zkcore::platform::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "No legacy leg for " + leg->str());
    EXPECT_EQ(std::string(e.what()), "No legacy leg for Interface leg " + std::to_string(*leg->id) + ", eth0");
  }
}

TEST_F(InterfaceLegConfigTest, VersionOneDocuments) {
  std::int64_t vlan = stored_interface<zkcore::platform::VLANInterface>(*bonder_->id, "eth0.100",
                                                                        [&](zkcore::platform::VLANInterface& port) {
                                                                          port.ethernet_interface.set_id(eth0_);
                                                                          port.vlan_id = 100;
                                                                          port.mac = "02:00:00:00:01:64";
                                                                          port.mtu = 1496;
                                                                          port.mode = "vlan-own-mode";
                                                                        });
  auto ethernet = zkcore::platform::EthernetInterface::objects(*session_).get(eth0_);
  ethernet->mode = "100full";
  zkcore::platform::save_record(*ethernet);

  const Json ethernet_keys = {{"interface_mode", "100full"},
                              {"interface", "eth0"},
                              {"interface_mac", "02:00:00:00:01:00"},
                              {"interface_mtu", 1500}};
  struct Case {
    const char* name;
    std::int64_t interface_id;
    std::vector<AddressingKind> kinds;
    Json added;  // the keys after "minimum_mtu", in order
  };
  const Case cases[] = {
      {"static 192.0.2.10/24 via 192.0.2.1",
       eth0_,
       {AddressingKind::static4},
       {{"ip", "192.0.2.10"}, {"netmask", "255.255.255.0"}, {"gateway", "192.0.2.1"}}},
      {"PPPoE",
       eth0_,
       {AddressingKind::pppoe},
       {{"ppp_username", "customer"}, {"ppp_password", test_support::kPppoePassword}}},
      {"DHCP, the static IPv6 skipped", eth0_, {AddressingKind::static6, AddressingKind::dhcp}, Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto leg = saved_leg(c.interface_id);
    for (AddressingKind kind : c.kinds) add(kind, *leg->id);
    Json d = leg->get_config_dict_v1();

    Json expected = c.added;
    for (const auto& [key, value] : ethernet_keys.items()) expected[key] = value;
    expected["type"] = c.kinds.back() == AddressingKind::static4 ? "static"
                       : c.kinds.back() == AddressingKind::pppoe ? "pppoe"
                                                                 : "dhcp";
    std::vector<std::string> expected_keys;
    for (const auto& [key, value] : expected.items()) {
      expected_keys.push_back(key);
      EXPECT_EQ(d[key], value) << key;
    }
    EXPECT_EQ(keys_after_minimum_mtu(d), expected_keys);
    EXPECT_EQ(d["minimum_mtu"], 0);
    EXPECT_EQ(d["id"], *leg->id);
  }

  // A VLAN: the mode of its ethernet interface, the rest its own.
  auto on_vlan = saved_leg(vlan);
  add(AddressingKind::dhcp, *on_vlan->id);
  Json d = on_vlan->get_config_dict_v1();
  EXPECT_EQ(d["interface_mode"], "100full");
  EXPECT_EQ(d["interface"], "eth0.100");
  EXPECT_EQ(d["interface_mac"], "02:00:00:00:01:64");
  EXPECT_EQ(d["interface_mtu"], 1496);
}

TEST_F(InterfaceLegConfigTest, StaticAddressingWithoutGatewayGivesNullNotAText) {
  auto leg = saved_leg();
  auto fixed = zkcore::platform::StaticAddressing::objects(*session_).get(add(AddressingKind::static4, *leg->id));
  fixed->gateway.reset();
  zkcore::platform::save_record(*fixed);
  EXPECT_EQ(leg->get_config_dict_v1()["gateway"], nullptr);
}

TEST_F(InterfaceLegConfigTest, VersionOneNeedsAUsableAddressing) {
  auto leg = saved_leg();
  add(AddressingKind::autoipv6, *leg->id);
  add(AddressingKind::static6, *leg->id);
  for (bool expand_related : {true, false}) {
    try {
      leg->get_config_dict_v1(expand_related);
      ADD_FAILURE() << "a document was made";
    } catch (const zkcore::platform::InvalidAddressingException& e) {
      EXPECT_STREQ(e.what(), "Interface Leg doesn't have valid addressing for legacy configuration.");
    }
  }
  EXPECT_THROW(leg->get_config_changes_v1(), zkcore::platform::InvalidAddressingException);
}

TEST_F(InterfaceLegConfigTest, VersionTwoNamesTheInterfaceAndTheLegType) {
  auto leg = saved_leg();
  Json d = leg->get_config_dict_v2();
  EXPECT_EQ(d["minimum_mtu"], 0);
  EXPECT_EQ(d["interface"], eth0_);
  EXPECT_EQ(d["type"], "interface");
  EXPECT_FALSE(d.contains("interface_mac"));
}

TEST_F(InterfaceLegConfigTest, ChangesFromDhcpToStatic) {
  auto leg = zkcore::platform::create<InterfaceLeg>(*session_);
  leg->bond.set_id(bond_->id);
  leg->interface.set_id(eth0_);
  leg->tunnel_port = 6000;
  // A leg saved with its DHCP addressing, so the configuration recorded
  // describes DHCP.
  session_->atomic([&] {
    leg->save();
    add(AddressingKind::dhcp, *leg->id, 20);
    leg->save_new_configuration();
  });
  ASSERT_EQ((*leg->config_v1())["type"], "dhcp");
  EXPECT_EQ(leg->get_config_changes_v1(), Json::object());

  // A static addressing below the DHCP one: the type changes, and the base
  // refuses a change set; the whole document, as built unexpanded, is sent.
  add(AddressingKind::static4, *leg->id, 10);
  Json changes = leg->get_config_changes_v1();
  EXPECT_EQ(changes, leg->get_config_dict_v1(false));
  EXPECT_EQ(changes["type"], "static");

  // Recorded as static, but by an older release with a key no longer sent:
  // the base refuses, the type is unchanged, so the refusal stands, with the
  // base's as its cause.
  Json recorded = leg->get_config_dict_v1();
  recorded["legacy_only_key"] = "x";
  record_v1(*leg, recorded);
  try {
    leg->get_config_changes_v1();
    ADD_FAILURE() << "changes were given";
  } catch (const zkcore::platform::InvalidConfigurationException& e) {
    EXPECT_STREQ(e.what(), "");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_THROW(std::rethrow_exception(e.cause()), zkcore::platform::InvalidConfigurationException);
  }
}

}  // namespace
