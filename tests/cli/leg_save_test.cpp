// The validated save of the application layer, which legctl's leg create and
// update and the service's POST and PATCH of a leg all are: the values read
// in either form, refused or validated as a whole, nothing stored on a
// refusal.

#include "zkcore_leg/app/leg_save.h"

#include <gtest/gtest.h>

#include <string>

#include "support/interface_fixtures.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/query.h"

namespace {

using Json = nlohmann::ordered_json;
using zkcore::app::FieldValues;
using zkcore::leg::Leg;

class LegSaveTest : public test_support::InterfaceLegTest {
 protected:
  // The same values in the command line's form and in the service's.
  std::vector<FieldValues> both_forms(const Json& values) {
    std::vector<std::string> texts;
    for (const auto& [name, value] : values.items()) {
      texts.push_back(name + "=" + (value.is_string() ? value.get<std::string>() : value.dump()));
    }
    return {FieldValues::texts(texts), FieldValues::json(values)};
  }

  Json new_leg_values(const Json& extra) {
    Json values = {{"bond", *bond_->id}, {"interface", eth0_}};
    values.update(extra);
    return values;
  }

  std::size_t stored_legs() { return Leg::objects(*session_).all().size(); }
};

TEST_F(LegSaveTest, WhatLegctlRefusesIsRefusedInEitherFormAndNothingIsStored) {
  struct Case {
    const char* what;
    Json values;
    const char* field;  // the field the ValidationError names, or none for an InputError
  };
  const std::vector<Case> cases = {
      {"a warning level above 100", {{"bandwidth_adaptation_warn", 500}}, "bandwidth_adaptation_warn"},
      {"a link mode that is no choice", {{"link_mode", "sideways"}}, "link_mode"},
      {"a value of the wrong kind", {{"bandwidth_adaptation_warn", "many"}}, "bandwidth_adaptation_warn"},
      {"a field set by the system", {{"tunnel_port", 4000}}, nullptr},
      {"no such field", {{"colour", "red"}}, nullptr},
  };
  for (const Case& c : cases) {
    for (const FieldValues& values : both_forms(new_leg_values(c.values))) {
      SCOPED_TRACE(c.what);
      try {
        zkcore::app::create_leg(*session_, "interfaceleg", values);
        ADD_FAILURE() << "saved";
      } catch (const zkcore::platform::ValidationError& e) {
        ASSERT_NE(c.field, nullptr) << e.what();
        EXPECT_FALSE(e.messages_for(c.field).empty()) << e.what();
      } catch (const zkcore::app::InputError& e) {
        EXPECT_EQ(c.field, nullptr) << e.what();
      }
    }
  }
  EXPECT_EQ(stored_legs(), 0u);

  // A change is held to the same rules, and leaves the stored leg as it was.
  zkcore::app::SavedLeg saved =
      zkcore::app::create_leg(*session_, "interfaceleg", both_forms(new_leg_values(Json::object()))[0]);
  add(test_support::AddressingKind::dhcp, *saved.leg->id);
  for (const FieldValues& values : both_forms({{"bandwidth_adaptation_warn", 500}})) {
    EXPECT_THROW(zkcore::app::update_leg(*session_, *saved.leg->id, values), zkcore::platform::ValidationError);
  }
  EXPECT_EQ(zkcore::app::find_leg(*session_, *saved.leg->id)->bandwidth_adaptation_warn,
            saved.leg->bandwidth_adaptation_warn);
}

TEST_F(LegSaveTest, BothFormsSaveTheSameLegAndReadItBack) {
  std::vector<Json> documents;
  std::int64_t id = 0;
  for (const FieldValues& values : both_forms(new_leg_values({{"note", "roof"}, {"bandwidth_adaptation_warn", 70}}))) {
    zkcore::app::SavedLeg saved = zkcore::app::create_leg(*session_, "interfaceleg", values);
    ASSERT_NE(saved.leg, nullptr);
    EXPECT_FALSE(saved.after_commit_warning || saved.read_back_warning);
    EXPECT_EQ(saved.document.at("id"), saved.summary.at("id"));
    EXPECT_EQ(saved.leg->bandwidth_adaptation_warn, 70);
    id = *saved.leg->id;
    Json document = saved.document;
    for (const char* differs : {"id", "text", "tunnel_port"}) document.erase(differs);
    documents.push_back(document);
  }
  EXPECT_EQ(documents.at(0), documents.at(1));

  add(test_support::AddressingKind::dhcp, id);
  zkcore::app::SavedLeg changed = zkcore::app::update_leg(*session_, id, FieldValues::json({{"note", "mast"}}));
  EXPECT_EQ(changed.document.at("note"), "mast");
  EXPECT_EQ(changed.leg->bandwidth_adaptation_warn, 70);
}

}  // namespace
