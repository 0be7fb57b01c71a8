// Bad input from outside, as node reports and fixtures bring it: each kind of
// bad value is a validation error naming the field, and nothing is stored;
// texts that look like SQL are stored and read back as they are.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "support/temp_dir.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/validation.h"

namespace {

using nlohmann::json;
using test_support::ConcreteLeg;
using ::testing::HasSubstr;
using zkcore::leg::LegStatus;

class BadInputTest : public test_support::LegStoreTest {
 protected:
  void SetUp() override {
    LegStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto leg = new_leg<ConcreteLeg>();
    leg->save();
    leg_id_ = *leg->id;
  }
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }

  // A fixture with one report of the bonder about the leg, with `fields` on top.
  std::string report_fixture(const json& fields) {
    json all = {{"leg", leg_id_}, {"reporter", *bonder_->id}};
    all.update(fields);
    const std::string path = (dir_.path() / "report.json").string();
    std::ofstream(path) << json::array({{{"model", "zkcore.legstatus"}, {"pk", 100}, {"fields", all}}}).dump();
    return path;
  }

  std::int64_t leg_id_ = 0;
  test_support::TempDir dir_;
};

TEST_F(BadInputTest, EachBadValueIsRefusedNamingItsFieldAndNothingIsStored) {
  struct Case {
    const char* name;
    json fields;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"overlong text", {{"encryption_cipher", std::string(5000, 'x')}}, "encryption_cipher"},
      {"a text where a number belongs", {{"tx_rate", "fast"}}, "tx_rate"},
      {"a number where a text belongs", {{"security_mode", 42}}, "security_mode"},
      {"a list where a flag belongs",
       {{"packet_loss_above_threshold", json::array({true})}},
       "packet_loss_above_threshold"},
      {"an integer out of range", {{"path_mtu", 1e30}}, "path_mtu"},
      {"an invalid address", {{"bound_tunnel_ip", "999.0.0.1"}}, "bound_tunnel_ip"},
      {"an address with SQL after it",
       {{"connected_tunnel_ip", "10.0.0.1'; DROP TABLE zkcore_leg; --"}},
       "connected_tunnel_ip"},
      {"a malformed timestamp", {{"rates_updated", "yesterday"}}, "rates_updated"},
      {"an unknown field", {{"colour", "red"}}, "colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      zkcore::platform::load_fixtures(*session_, {report_fixture(c.fields)});
      ADD_FAILURE() << "accepted";
    } catch (const zkcore::platform::FixtureError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.field + ": ")) << e.what();
    }
    EXPECT_EQ(LegStatus::objects(*session_).count(), 0);
  }
}

TEST_F(BadInputTest, NonFiniteNumbersAreRefusedNamingTheField) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    auto report = zkcore::platform::create<LegStatus>(*session_);
    report->leg.set_id(leg_id_);
    report->reporter.set_id(bonder_->id);
    report->detected_latency = bad;
    try {
      zkcore::platform::full_clean(*report);
      ADD_FAILURE() << bad << " accepted";
    } catch (const zkcore::platform::ValidationError& e) {
      EXPECT_EQ(e.messages_for("detected_latency").size(), 1u) << bad;
    }
    EXPECT_THROW(zkcore::platform::save_record(*report), zkcore::platform::ValidationError)
        << "the store refuses it too";
  }
  EXPECT_EQ(LegStatus::objects(*session_).count(), 0);
}

TEST_F(BadInputTest, TextsThatLookLikeSqlAreStoredAndReadBackVerbatim) {
  const std::vector<std::string> texts = {
      "it's \"quoted\"",
      "a; b; c",
      "Robert'); DROP TABLE zkcore_leg;--",
      "SELECT * FROM zkcore_leg WHERE 1=1",
      "?, $1, %s, {}",
      "back\\slash and unicode é ✓",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto leg = ConcreteLeg::objects(*session_).get(leg_id_);
    leg->note = text;
    leg->save();
    EXPECT_EQ(ConcreteLeg::objects(*session_).get(leg_id_)->note, text);
    EXPECT_EQ(ConcreteLeg::objects(*session_).filter("note", text).count(), 1);
  }
  zkcore::platform::load_fixtures(*session_, {report_fixture({{"encryption_kx", texts[0]}})});
  EXPECT_EQ(LegStatus::objects(*session_).get(100)->encryption_kx, texts[0]);
}

}  // namespace
