// Interface legs: the record and its texts, the addressings by kind, the
// interface checks of validation, deletion with the addressings and the
// acting user, and the bond told of each save and delete.

#include "zkcore_leg/leg/interface_leg.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/interface_fixtures.h"
#include "zkcore_leg/leg/interface_leg_status.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/leg/mobile_broadband_leg_status.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/records/user.h"

namespace {

using test_support::AddressingKind;
using zkcore::leg::InterfaceLeg;
using zkcore::leg::InterfaceLegStatus;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;
using zkcore::leg::MobileBroadbandLeg;
using zkcore::leg::MobileBroadbandLegStatus;
using zkcore::platform::Addressing;
using zkcore::platform::Value;
using Ids = std::vector<std::int64_t>;

// A record that pins an addressing: deleting the addressing is refused while
// it exists, which makes the delete of one addressing fail on demand.
class AddressingPin : public zkcore::platform::RecordOf<AddressingPin> {
 public:
  static const zkcore::platform::RecordType& record_type() {
    static const zkcore::platform::RecordType type = zkcore::platform::define_record_type<AddressingPin>({
        .app_label = "zkcore",
        .name = "AddressingPin",
        .verbose_name = "addressing pin",
        .fields = {zkcore::platform::field<&AddressingPin::addressing>(
            "addressing", zkcore::platform::FieldKind::reference,
            {.to = "zkcore.Addressing", .on_delete = zkcore::platform::OnDelete::protect})},
    });
    return type;
  }
  zkcore::platform::Ref<Addressing> addressing;
};

// An addressing kind that tells on whose behalf its instance was deleted:
// the acting user of an addressing's delete is held on the instance alone
// (deleted_by), so each instance adds that user's id to `deleted_for` when it
// goes away.
class WitnessAddressing : public zkcore::platform::RecordOf<WitnessAddressing, Addressing> {
 public:
  static const zkcore::platform::RecordType& record_type() {
    static const zkcore::platform::RecordType type = zkcore::platform::define_record_type<WitnessAddressing>({
        .app_label = "zkcore",
        .name = "WitnessAddressing",
        .verbose_name = "witness addressing",
        .parent = &Addressing::record_type(),
        .fields = {},
    });
    return type;
  }
  ~WitnessAddressing() override {
    if (deleted_by) deleted_for.push_back(*deleted_by->id);
  }
  static inline Ids deleted_for;
};

class InterfaceLegRecordTest : public test_support::InterfaceLegTest {
 protected:
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&AddressingPin::record_type(), &WitnessAddressing::record_type()};
  }

  Ids ids(const zkcore::platform::Query<Addressing>& query) {
    Ids out;
    for (const Value& id : query.values_list("pk")) out.push_back(zkcore::platform::as_int(id));
    return out;
  }

  // A running count. Tests note it first and compare the difference, since saving the leg under
  // test has already raised it.
  std::int64_t bond_updates() { return bond_->leg_updates(); }

  std::int64_t rows_in(const std::string& table) {
    return zkcore::platform::as_int(
        session_->connection().execute("SELECT COUNT(*) FROM " + table).rows.front().front());
  }

  std::shared_ptr<zkcore::platform::User> user(const std::string& name) {
    auto record = stored<zkcore::platform::User>();
    record->username = name;
    zkcore::platform::save_record(*record);
    return record;
  }
};

TEST_F(InterfaceLegRecordTest, TextFormsAndTypes) {
  std::int64_t eth1 = stored_interface<zkcore::platform::EthernetInterface>(*bonder_->id, "eth1");
  struct Case {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> interface_id;
    bool failover;
    std::string text;
  };
  const Case cases[] = {
      {7, eth0_, false, "Interface leg 7, eth0"},
      {12, eth1, true, "Interface leg 12, eth1, failover"},
      {std::nullopt, eth0_, false, "Interface leg None, eth0"},
      {std::nullopt, std::nullopt, false, "Interface leg None, None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto leg = new_leg<InterfaceLeg>();
    leg->id = c.id;
    leg->interface.set_id(c.interface_id);
    leg->failover = c.failover;
    EXPECT_EQ(leg->str(), c.text);
  }

  EXPECT_EQ(InterfaceLeg::type_name, "interface");
  EXPECT_EQ(InterfaceLeg::verbose_type, "Interface");
  EXPECT_EQ(InterfaceLeg::record_type().verbose_name, "Interface leg");
  EXPECT_EQ(&InterfaceLeg::get_status_class(), &InterfaceLegStatus::record_type());

  // Asked of the stored leg, and of the same leg loaded as a plain Leg.
  auto leg = saved_leg();
  auto as_leg = Leg::objects(*session_).get(*leg->id);
  for (const Leg* asked : std::vector<const Leg*>{leg.get(), as_leg.get()}) {
    EXPECT_EQ(asked->get_type_str(), "interfaceleg");
    EXPECT_EQ(&asked->leg_class(), &InterfaceLeg::record_type());
    EXPECT_EQ(&asked->subclass().status_class(), &InterfaceLegStatus::record_type());
  }
  EXPECT_EQ(&as_leg->subclass().type(), &InterfaceLeg::record_type());
}

TEST_F(InterfaceLegRecordTest, ALegAndAReportWithBothSubtypeRowsAreTheInterfaceOnes) {
  auto leg = saved_leg();
  auto status = zkcore::platform::create<InterfaceLegStatus>(*session_);
  status->leg.set_id(leg->id);
  status->reporter.set_id(bonder_->id);
  zkcore::platform::save_record(*status);
  // The same leg and report stored again as mobile broadband ones: the
  // mobile broadband rows are added beside the interface rows.
  auto modem = new_leg<MobileBroadbandLeg>();
  modem->id = leg->id;
  modem->tunnel_port = leg->tunnel_port;
  modem->provider.set_id(stored<zkcore::platform::MobileBroadbandProviderProfile>()->id);
  zkcore::platform::save_record(*modem);
  auto modem_status = zkcore::platform::create<MobileBroadbandLegStatus>(*session_);
  modem_status->id = status->id;
  modem_status->leg.set_id(leg->id);
  modem_status->reporter.set_id(bonder_->id);
  zkcore::platform::save_record(*modem_status);
  ASSERT_TRUE(MobileBroadbandLeg::objects(*session_).filter("pk", *leg->id).exists());
  ASSERT_TRUE(MobileBroadbandLegStatus::objects(*session_).filter("pk", *status->id).exists());

  auto as_leg = Leg::objects(*session_).get(*leg->id);
  EXPECT_EQ(&as_leg->subclass().type(), &InterfaceLeg::record_type());
  EXPECT_EQ(&as_leg->leg_class(), &InterfaceLeg::record_type());
  EXPECT_EQ(&as_leg->bonder_status()->type(), &InterfaceLegStatus::record_type());
  EXPECT_EQ(&LegStatus::objects(*session_).get(*status->id)->subclass().type(), &InterfaceLegStatus::record_type());
}

TEST_F(InterfaceLegRecordTest, StatusAddsNothingToLegStatus) {
  EXPECT_TRUE(InterfaceLegStatus::record_type().fields.empty());
  EXPECT_EQ(InterfaceLegStatus::record_type().all_fields(), LegStatus::record_type().all_fields());

  auto leg = saved_leg();
  auto status = zkcore::platform::create<InterfaceLegStatus>(*session_);
  auto plain = zkcore::platform::create<LegStatus>(*session_);
  for (const zkcore::platform::Field* field : LegStatus::record_type().all_fields()) {
    EXPECT_EQ(field->get(*status), field->get(*plain)) << field->name;
  }
  status->leg.set_id(leg->id);
  status->reporter.set_id(bonder_->id);
  zkcore::platform::save_record(*status);
  auto as_status = LegStatus::objects(*session_).get(*status->id);
  EXPECT_EQ(&as_status->subclass().type(), &InterfaceLegStatus::record_type());
  EXPECT_TRUE(as_status->subclass().str().ends_with(" Interface leg status")) << as_status->subclass().str();
}

TEST_F(InterfaceLegRecordTest, AddressingsByKindAreLazyQueries) {
  auto leg = saved_leg();
  auto other = saved_leg();
  add(AddressingKind::pppoe, *other->id);  // another leg's: never among this leg's

  using Selector = zkcore::platform::Query<Addressing> (InterfaceLeg::*)() const;
  struct Kind {
    const char* name;
    Selector select;
  };
  const std::vector<Kind> kinds = {
      {"dhcp", &InterfaceLeg::dhcp_addressings},
      {"pppoe", &InterfaceLeg::pppoe_addressings},
      {"autoipv6", &InterfaceLeg::auto_ipv6_addressings},
      {"static", &InterfaceLeg::static_addressings},
  };
  auto expect_kinds = [&](const InterfaceLeg& asked, const std::vector<Ids>& expected) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      SCOPED_TRACE(kinds[k].name);
      EXPECT_EQ(ids((asked.*kinds[k].select)()), expected[k]);
    }
  };

  expect_kinds(*leg, {{}, {}, {}, {}});

  // Made before the addressings exist, read after: nothing ran when made.
  std::int64_t before = queries();
  zkcore::platform::Query<Addressing> dhcp_made_early = leg->dhcp_addressings();
  EXPECT_EQ(queries(), before);
  std::int64_t dhcp = add(AddressingKind::dhcp, *leg->id);
  std::int64_t fixed = add(AddressingKind::static4, *leg->id);
  EXPECT_EQ(ids(dhcp_made_early), (Ids{dhcp}));
  expect_kinds(*leg, {{dhcp}, {}, {}, {fixed}});

  std::int64_t autoipv6 = add(AddressingKind::autoipv6, *leg->id);
  std::int64_t fixed6 = add(AddressingKind::static6, *leg->id);
  expect_kinds(*leg, {{dhcp}, {}, {autoipv6}, {fixed, fixed6}});

  // A leg not stored yet has none, and asking runs no query that fails.
  expect_kinds(*new_interface_leg(eth0_), {{}, {}, {}, {}});
}

TEST_F(InterfaceLegRecordTest, CleanChecksTheInterfaceFirstThenTheLegRule) {
  auto other_node = stored<zkcore::platform::Bonder>();
  std::int64_t bridge = stored_interface<zkcore::platform::BridgeInterface>(*bonder_->id, "br0");
  std::int64_t bridged = stored_interface<zkcore::platform::EthernetInterface>(
      *bonder_->id, "eth1", [&](zkcore::platform::EthernetInterface& port) { port.bridge.set_id(bridge); });
  std::int64_t bridged_vlan = stored_interface<zkcore::platform::VLANInterface>(
      *bonder_->id, "eth0.100", [&](zkcore::platform::VLANInterface& vlan) {
        vlan.ethernet_interface.set_id(eth0_);
        vlan.vlan_id = 100;
        vlan.bridge.set_id(bridge);
      });
  std::int64_t foreign_bridged = stored_interface<zkcore::platform::EthernetInterface>(
      *other_node->id, "eth9", [&](zkcore::platform::EthernetInterface& port) { port.bridge.set_id(bridge); });
  std::int64_t vxlan = stored_interface<zkcore::platform::VXLANInterface>(
      *bonder_->id, "vxlan42", [](zkcore::platform::VXLANInterface& tunnel) { tunnel.vni = 42; });
  std::int64_t plain = stored_interface<zkcore::platform::Interface>(*bonder_->id, "lo");

  const std::string other_node_message = "Invalid hyperlink - Object does not exist.";
  const std::string bridge_message = "Cannot use an interface assigned to a bridge as a leg.";
  const std::string vxlan_message = "Interface legs do not currently support VXLAN interfaces.";
  const std::string failover_message = "Only one leg can be set to failover per bond.";

  auto failover_leg = saved_leg();
  add(AddressingKind::dhcp, *failover_leg->id);
  failover_leg->failover = true;
  failover_leg->save();

  struct Case {
    const char* name;
    std::int64_t interface_id;
    bool failover;
    zkcore::platform::FieldErrors expected;
  };
  const Case cases[] = {
      {"unbridged ethernet of the bonder", eth0_, false, {}},
      {"another node's, also bridged", foreign_bridged, false, {{"interface", {other_node_message}}}},
      {"another node's on a second failover leg", foreign_bridged, true, {{"interface", {other_node_message}}}},
      {"bridged ethernet", bridged, false, {{"interface", {bridge_message}}}},
      {"bridged VLAN", bridged_vlan, false, {{"interface", {bridge_message}}}},
      {"VXLAN", vxlan, false, {{"interface", {vxlan_message}}}},
      {"a bridge itself: a kind with no bridge membership", bridge, false, {}},
      {"an interface of no kind", plain, false, {}},
      {"valid interface on a second failover leg", eth0_, true, {{"failover", {failover_message}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto leg = new_interface_leg(c.interface_id);
    leg->failover = c.failover;
    zkcore::platform::FieldErrors fields;
    try {
      zkcore::platform::full_clean(*leg);
    } catch (const zkcore::platform::ValidationError& e) {
      fields = e.fields();
      EXPECT_TRUE(e.messages().empty());
    }
    EXPECT_EQ(fields, c.expected);
  }

  // The failover leg alone in its bond is valid: it does not count itself.
  EXPECT_NO_THROW(zkcore::platform::full_clean(*failover_leg));
}

TEST_F(InterfaceLegRecordTest, CleanOfALegWithoutItsInterfaceLeavesTheFieldCheckToSay) {
  auto leg = new_interface_leg(eth0_);
  leg->interface.set_id(std::nullopt);
  try {
    zkcore::platform::full_clean(*leg);
    ADD_FAILURE() << "a leg without interface was valid";
  } catch (const zkcore::platform::ValidationError& e) {
    EXPECT_EQ(e.messages_for("interface").size(), 1u);
  }
}

TEST_F(InterfaceLegRecordTest, RemoveDeletesTheAddressingsThenTheLegForTheActingUser) {
  struct Case {
    const char* name;
    std::vector<AddressingKind> kinds;
    std::shared_ptr<zkcore::platform::User> acting;
    int witnesses = 0;  // WitnessAddressings beside the addressings of `kinds`
  };
  const Case cases[] = {
      {"two addressings and a user", {AddressingKind::static4, AddressingKind::pppoe}, user("operator")},
      {"no addressing, a user", {}, user("admin")},
      {"no arguments", {AddressingKind::dhcp}, nullptr},
      {"each addressing deleted for the user", {AddressingKind::dhcp}, user("auditor"), 2},
  };
  std::vector<std::shared_ptr<zkcore::platform::User>> announced;
  host_->signals().bond_child_deleted.connect(
      [&](const zkcore::platform::ChildEvent& e) {
        // The addressings are gone by the time the delete is announced.
        EXPECT_FALSE(Addressing::of_leg(*session_, *e.instance.id).exists());
        announced.push_back(e.user);
      },
      &InterfaceLeg::record_type());
  auto kept_leg = saved_leg();
  std::int64_t kept = add(AddressingKind::static6, *kept_leg->id);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    announced.clear();
    auto leg = saved_leg();
    for (AddressingKind kind : c.kinds) add(kind, *leg->id);
    for (int i = 0; i < c.witnesses; ++i) {
      auto witness = zkcore::platform::create<WitnessAddressing>(*session_);
      witness->leg_id = *leg->id;
      zkcore::platform::save_record(*witness);
    }
    WitnessAddressing::deleted_for.clear();
    std::int64_t updates = bond_updates();

    if (c.acting) {
      leg->remove({.user = c.acting});
    } else {
      leg->remove();
    }
    EXPECT_EQ(leg->user_, c.acting);
    EXPECT_EQ(WitnessAddressing::deleted_for, c.acting ? Ids(c.witnesses, *c.acting->id) : Ids{});
    EXPECT_EQ(announced, std::vector<std::shared_ptr<zkcore::platform::User>>{c.acting});
    EXPECT_EQ(bond_updates(), updates + 1);
    EXPECT_FALSE(Leg::objects(*session_).filter("pk", *leg->id).exists());
    // Every table of each addressing's chain is emptied, not only the base.
    EXPECT_EQ(ids(Addressing::objects(*session_)), (Ids{kept}));
    for (const char* table :
         {"zkcore_dhcpaddressing", "zkcore_pppoeaddressing", "zkcore_autoipv6addressing", "zkcore_witnessaddressing"}) {
      EXPECT_EQ(rows_in(table), 0) << table;
    }
    EXPECT_EQ(rows_in("zkcore_staticaddressing"), 1);
  }
}

TEST_F(InterfaceLegRecordTest, AFailedAddressingDeleteKeepsEverything) {
  auto leg = saved_leg();
  std::int64_t dhcp = add(AddressingKind::dhcp, *leg->id);
  std::int64_t fixed = add(AddressingKind::static4, *leg->id);
  auto pin = zkcore::platform::create<AddressingPin>(*session_);
  pin->addressing.set_id(fixed);
  zkcore::platform::save_record(*pin);
  int announced = 0;
  host_->signals().bond_child_deleted.connect([&](const zkcore::platform::ChildEvent&) { ++announced; },
                                              &InterfaceLeg::record_type());

  EXPECT_THROW(leg->remove({.user = user("operator")}), zkcore::platform::ProtectedError);
  // The DHCP addressing, deleted before the failure, is back with the rest.
  EXPECT_EQ(ids(Addressing::of_leg(*session_, *leg->id)), (Ids{dhcp, fixed}));
  EXPECT_TRUE(InterfaceLeg::objects(*session_).filter("pk", *leg->id).exists());
  EXPECT_EQ(announced, 0);
}

TEST_F(InterfaceLegRecordTest, SaveAndDeleteEachTellTheBondOnce) {
  // Taken before the leg exists, so the three steps read as +1 for the insert, +2 for the update
  // and +3 for the removal.
  std::int64_t updates = bond_updates();
  auto leg = saved_leg();
  EXPECT_EQ(bond_updates(), updates + 1);
  add(AddressingKind::dhcp, *leg->id);  // the update's version 1 changes describe it
  leg->note = "changed";
  leg->save();
  EXPECT_EQ(bond_updates(), updates + 2);
  leg->remove();
  EXPECT_EQ(bond_updates(), updates + 3);
}

TEST_F(InterfaceLegRecordTest, AnInterfaceThatALegRunsOverCannotBeDeleted) {
  auto leg = saved_leg();
  auto interface = zkcore::platform::Interface::objects(*session_).get(eth0_);
  EXPECT_THROW(zkcore::platform::delete_record(*interface), zkcore::platform::ProtectedError);
  EXPECT_TRUE(zkcore::platform::Interface::objects(*session_).filter("pk", eth0_).exists());
  EXPECT_TRUE(InterfaceLeg::objects(*session_).filter("pk", *leg->id).exists());
}

}  // namespace
