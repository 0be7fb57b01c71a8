// The leg record: its defaults, validation bounds, text form, type dispatch,
// and its deletion with its bond.

#include "zkcore_leg/leg/leg.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/leg_store.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/settings.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using zkcore::leg::Leg;

// A leg subtype for these tests only, standing in for the concrete legs.
class TestLeg : public zkcore::platform::RecordOf<TestLeg, Leg> {
 public:
  // The function-local static gives one RecordType object for the whole run, so its address
  // identifies the type. TypeDispatch relies on this when it compares &TestLeg::record_type() with
  // what a loaded leg returns.
  static const zkcore::platform::RecordType& record_type() {
    static const zkcore::platform::RecordType type = zkcore::platform::define_record_type<TestLeg>({
        .app_label = "zkcore",
        .name = "TestLeg",
        .verbose_name = "test leg",
        .parent = &Leg::record_type(),
        .fields = {},
    });
    return type;
  }
  // The override is what lets a leg loaded as its base answer "testleg" in TypeDispatch; the same
  // call on a plain Leg throws NotImplementedError.
  std::string get_type_str() const override { return "testleg"; }
};

class LegTest : public test_support::LegStoreTest {
 protected:
  // Hands TestLeg to the base fixture. The tests below store TestLeg rows and one reads the table
  // zkcore_testleg by name, so the type has to be listed here.
  std::vector<const zkcore::platform::RecordType*> extra_types() const override { return {&TestLeg::record_type()}; }
};

TEST_F(LegTest, NewLegTakesItsDefaultsAtCreation) {
  auto first = new_leg<Leg>();
  EXPECT_EQ(first->link_mode, "active");
  EXPECT_FALSE(first->failover);
  EXPECT_FALSE(first->bandwidth_adaptation);
  EXPECT_FALSE(first->tunnel_bypass_enabled);
  EXPECT_EQ(first->tunnel_bypass_priority, 0);
  EXPECT_EQ(first->tunnel_bypass_percentage, 100);
  EXPECT_EQ(first->note, "");
  EXPECT_EQ(first->bandwidth_adaptation_warn, 80);
  EXPECT_EQ(first->bandwidth_adaptation_limit, 50);
  EXPECT_EQ(first->bandwidth_adaptation_packet_loss_threshold, 5.0);
  EXPECT_EQ(first->packet_loss_removal_threshold, 20.0);
  // The two speeds are compared with the settings record and not with literals, because that
  // record is where a new leg takes them from. The adaptation limits come from the host's
  // configuration instead.
  auto settings = zkcore::platform::Settings::get(*session_);
  EXPECT_EQ(first->down_speed, settings->default_leg_down_speed);
  EXPECT_EQ(first->up_speed, settings->default_leg_up_speed);

  // A change of the configuration or of the settings record reaches only
  // legs created afterwards.
  host_->settings().set("BANDWIDTH_ADAPTATION_WARN", std::int64_t{90});
  settings->default_leg_down_speed = 1234;
  // The record has to be saved before the second leg is created. The first leg already holds its
  // own values, so it still reads 80 after the configuration entry became 90.
  zkcore::platform::save_record(*settings);
  auto second = new_leg<Leg>();
  EXPECT_EQ(second->bandwidth_adaptation_warn, 90);
  EXPECT_EQ(second->down_speed, 1234);
  EXPECT_EQ(first->bandwidth_adaptation_warn, 80);
}

// No substitute is used for an entry that cannot be read.
TEST_F(LegTest, UnreadableConfigurationEntryFailsTheCreation) {
  // A second host on the same store keeps the unreadable entry away from host_, which the
  // fixture's own session uses.
  zkcore::platform::Host bare(zkcore::platform::HostOptions{.store_url = url()});
  zkcore::leg::install(bare);
  bare.settings().set("BANDWIDTH_ADAPTATION_WARN", std::string("eighty"));
  zkcore::platform::Session session(bare);
  // The entry is read when the leg is created, so the error comes from create itself, before there
  // is a leg to validate or save.
  EXPECT_THROW(zkcore::platform::create<Leg>(session), zkcore::platform::ConfigurationError);
}

TEST_F(LegTest, ValidationBounds) {
  struct Case {
    const char* name;
    // Applied to a freshly created leg, so each case departs from the defaults in one field and no
    // case sees the change of another.
    std::function<void(Leg&)> change;
    const char* field;
    bool valid;
  };
  // Both sides of a bound are tried where it matters: warn accepts 1 and 100 and refuses 0 and
  // 101, while the loss threshold accepts 0 and 99 and refuses 99.5. "Active" fails because link
  // modes are matched with their case, and a note of 201 characters is one past what the field
  // takes.
  const Case cases[] = {
      {"warn 1", [](Leg& l) { l.bandwidth_adaptation_warn = 1; }, "bandwidth_adaptation_warn", true},
      {"warn 100", [](Leg& l) { l.bandwidth_adaptation_warn = 100; }, "bandwidth_adaptation_warn", true},
      {"warn 0", [](Leg& l) { l.bandwidth_adaptation_warn = 0; }, "bandwidth_adaptation_warn", false},
      {"warn 101", [](Leg& l) { l.bandwidth_adaptation_warn = 101; }, "bandwidth_adaptation_warn", false},
      {"limit 0", [](Leg& l) { l.bandwidth_adaptation_limit = 0; }, "bandwidth_adaptation_limit", false},
      {"loss 0", [](Leg& l) { l.bandwidth_adaptation_packet_loss_threshold = 0; },
       "bandwidth_adaptation_packet_loss_threshold", true},
      {"loss 99", [](Leg& l) { l.bandwidth_adaptation_packet_loss_threshold = 99; },
       "bandwidth_adaptation_packet_loss_threshold", true},
      {"loss 99.5", [](Leg& l) { l.bandwidth_adaptation_packet_loss_threshold = 99.5; },
       "bandwidth_adaptation_packet_loss_threshold", false},
      {"removal -1", [](Leg& l) { l.packet_loss_removal_threshold = -1; }, "packet_loss_removal_threshold", false},
      {"down speed 0", [](Leg& l) { l.down_speed = 0; }, "down_speed", true},
      {"down speed negative", [](Leg& l) { l.down_speed = -0.5; }, "down_speed", false},
      {"up speed negative", [](Leg& l) { l.up_speed = -1; }, "up_speed", false},
      {"bypass priority negative", [](Leg& l) { l.tunnel_bypass_priority = -1; }, "tunnel_bypass_priority", false},
      {"bypass percentage 101", [](Leg& l) { l.tunnel_bypass_percentage = 101; }, "tunnel_bypass_percentage", false},
      {"unknown link mode", [](Leg& l) { l.link_mode = "Active"; }, "link_mode", false},
      {"note too long", [](Leg& l) { l.note = std::string(201, 'n'); }, "note", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto leg = new_leg<Leg>();
    c.change(*leg);
    // Declared outside the try block so that it stays empty when full_clean does not throw; an
    // empty list then means the field was accepted.
    std::vector<std::string> messages;
    try {
      zkcore::platform::full_clean(*leg);
    } catch (const zkcore::platform::ValidationError& e) {
      messages = e.messages_for(c.field);
    }
    // Only messages for the named field count. For "warn 101" full_clean throws, the list is not
    // empty, and false equals c.valid; for "warn 100" the list stays empty and true equals
    // c.valid. The front message is read only when there is one, since front() on an empty vector
    // is undefined.
    EXPECT_EQ(messages.empty(), c.valid) << (messages.empty() ? "" : messages.front());
  }
}

TEST_F(LegTest, TwoLegsCannotShareATunnelPort) {
  auto first = new_leg<Leg>();
  zkcore::platform::save_record(*first);
  auto second = new_leg<Leg>();
  second->tunnel_port = first->tunnel_port;
  // Two separate guards are checked. full_clean finds the taken port and reports it as a
  // validation error, while save_record, called here without a successful validation, runs into
  // the store's own uniqueness rule and raises IntegrityError.
  EXPECT_THROW(zkcore::platform::full_clean(*second), zkcore::platform::ValidationError);
  EXPECT_THROW(zkcore::platform::save_record(*second), zkcore::platform::IntegrityError);
}

TEST_F(LegTest, TextForm) {
  auto leg = new_leg<Leg>();
  EXPECT_EQ(leg->str(), "Leg None");
  // The id is set by hand and nothing is stored, so the text depends on the object's fields alone:
  // "None" without an id, then the number, then the failover suffix.
  leg->id = 12;
  EXPECT_EQ(leg->str(), "Leg 12");
  leg->failover = true;
  EXPECT_EQ(leg->str(), "Leg 12, failover");
}

TEST_F(LegTest, TypeDispatch) {
  auto plain = new_leg<Leg>();
  zkcore::platform::save_record(*plain);
  auto subtype = new_leg<TestLeg>();
  zkcore::platform::save_record(*subtype);

  auto plain_loaded = Leg::objects(*session_).get(*plain->id);
  // Addresses are compared, so a plain leg must return itself from subclass() and not an equal
  // copy.
  EXPECT_EQ(&plain_loaded->subclass(), plain_loaded.get());
  EXPECT_EQ(&plain_loaded->leg_class(), &Leg::record_type());
  EXPECT_THROW(plain_loaded->get_type_str(), zkcore::platform::NotImplementedError);

  // Loading through Leg yields the base object even though the row belongs to a TestLeg. Its
  // concrete type then has to be looked up, which is the one query counted below.
  auto base_of_subtype = Leg::objects(*session_).get(*subtype->id);
  std::int64_t before = session_->connection().counts().queries;
  // This first call does the lookup. leg_class() and get_type_str() after it reuse the found
  // object, so the three calls together cost one query and not three.
  EXPECT_EQ(&base_of_subtype->subclass().type(), &TestLeg::record_type());
  EXPECT_EQ(&base_of_subtype->leg_class(), &TestLeg::record_type());
  EXPECT_EQ(base_of_subtype->get_type_str(), "testleg");
  EXPECT_EQ(session_->connection().counts().queries - before, 1);  // one lookup, then cached

  EXPECT_EQ(&subtype->leg_class(), &TestLeg::record_type());
  EXPECT_EQ(&Leg::get_status_class(), &zkcore::leg::LegStatus::record_type());
}

TEST_F(LegTest, RecordOptions) {
  const zkcore::platform::RecordType& type = Leg::record_type();
  EXPECT_EQ(type.permissions.size(), 1u);
  EXPECT_EQ(type.permissions[0].codename, "perform_leg_actions");
  EXPECT_EQ(type.permissions[0].name, "Can perform actions on leg");
  std::vector<std::string> names;
  for (const zkcore::platform::Field* field : type.all_fields()) names.push_back(field->name);
  // The first and last entries of leg_config_update_fields are left out of the comparison;
  // everything between them must match the record's field names in the same order. A field added
  // to the record therefore also needs its entry at the same position in that list.
  std::vector<std::string> expected(Leg::leg_config_update_fields.begin() + 1, Leg::leg_config_update_fields.end() - 1);
  EXPECT_EQ(names, expected);  // every field, in declaration order
  EXPECT_EQ(Leg::LINK_MODES.active, "active");
  const std::pair<const char*, const char*> help_texts[] = {
      {"bandwidth_adaptation_packet_loss_threshold",
       "If leg experiences packet loss percentage greater than this, its speed will be reduced"},
      {"packet_loss_removal_threshold",
       "If leg experiences packet loss percentage greater than this, it will be removed from the bond"},
      {"tunnel_bypass_priority", "Lower priority legs are preferred when sending tunnel-bypassed traffic"},
      {"tunnel_bypass_percentage", "Percentage of leg throughput dedicated to tunnel-bypassed traffic"},
  };
  for (const auto& [name, help_text] : help_texts) {
    EXPECT_EQ(type.find_field(name)->options.help_text, help_text) << name;
  }
}

TEST_F(LegTest, DeletingTheBondDeletesItsLegsAndTheirReports) {
  // The second bond lies in the same space as the first, so a deletion that reached further than
  // the one bond would show up as the loss of the kept leg.
  auto other_bond = zkcore::platform::create<zkcore::platform::Bond>(*session_);
  other_bond->space.set_id(bond_->space.id());
  zkcore::platform::save_record(*other_bond);
  // Stores a report by the bonder on the given leg. The leg must be saved first, because the
  // report refers to it by id.
  auto report_on = [&](const Leg& leg) {
    auto status = zkcore::platform::create<zkcore::leg::LegStatus>(*session_);
    status->leg.set_id(leg.id);
    status->reporter.set_id(bonder_->id);
    zkcore::platform::save_record(*status);
  };
  auto plain = new_leg<Leg>();
  zkcore::platform::save_record(*plain);
  report_on(*plain);
  auto subtype = new_leg<TestLeg>();
  zkcore::platform::save_record(*subtype);
  report_on(*subtype);
  auto kept = new_leg<Leg>();
  // new_leg puts a leg on bond_, so this one is moved to the other bond before it is saved. It is
  // the control that must survive together with its report.
  kept->bond.set_id(other_bond->id);
  zkcore::platform::save_record(*kept);
  report_on(*kept);

  zkcore::platform::delete_record(*bond_);
  std::vector<std::int64_t> legs;
  for (const zkcore::platform::Value& id : Leg::objects(*session_).values_list("pk"))
    legs.push_back(zkcore::platform::as_int(id));
  EXPECT_EQ(legs, std::vector<std::int64_t>{*kept->id});
  // The subtype's table is counted with plain SQL because a query through Leg reads the base rows
  // and would not reveal a subtype row left without its base.
  EXPECT_EQ(zkcore::platform::as_int(session_->connection().execute("SELECT COUNT(*) FROM zkcore_testleg").rows[0][0]),
            0)
      << "the subtype's row outlived its leg";
  std::vector<std::int64_t> reported;
  for (const auto& report : zkcore::leg::LegStatus::objects(*session_).all()) reported.push_back(*report->leg.id());
  EXPECT_EQ(reported, std::vector<std::int64_t>{*kept->id});
}

TEST_F(LegTest, TunerFacadesAreReadOrReusedFromAPrefetch) {
  std::vector<std::shared_ptr<Leg>> legs;
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<Leg> leg = new_leg();
    zkcore::platform::save_record(*leg);
    legs.push_back(leg);
  }
  EXPECT_TRUE(legs[0]->legtunerfacades().empty());
  for (const char* state : {"running", "failed"}) {
    auto facade = zkcore::platform::create<zkcore::platform::LegTunerFacade>(*session_);
    facade->leg_id = *legs[0]->id;
    facade->state_string = state;
    zkcore::platform::save_record(*facade);
  }
  // Without a prefetch the same leg object sees the two facades stored since its empty read above,
  // so that empty result was not kept.
  EXPECT_EQ(legs[0]->legtunerfacades().size(), 2u);  // each read queries anew

  // The prefetch takes plain pointers and fills the legs in place. The shared pointers in legs own
  // the objects and keep them alive throughout.
  std::vector<Leg*> pointers{legs[0].get(), legs[1].get()};
  zkcore::platform::prefetch_related(*session_, std::span<Leg* const>(pointers), "leg", &Leg::tuner_facades);
  std::int64_t before = queries();
  EXPECT_EQ(legs[0]->legtunerfacades().size(), 2u);
  EXPECT_EQ(legs[0]->legtunerfacades().front()->state_string, "running");
  // The second leg has no facades, and the prefetch must record that as an empty result. If it
  // were left unfilled, this read would query again and the count below would differ.
  EXPECT_TRUE(legs[1]->legtunerfacades().empty());
  EXPECT_EQ(queries(), before);
}

}  // namespace
