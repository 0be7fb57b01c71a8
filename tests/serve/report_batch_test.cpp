// A batch of reports is stored with a constant number of statements, and a
// later batch about the same legs changes the stored reports in place, the
// values of a status subtype's own table included.

#include "zkcore_leg/app/report_batch.h"

#include <gtest/gtest.h>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/leg/interface_leg_status.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/leg/mobile_broadband_leg_status.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/interface.h"
#include "zkcore_leg/platform/records/provider.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::ConcreteLeg;
using zkcore::leg::LegStatus;

class ReportBatchTest : public test_support::LegStoreTest {
 protected:
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }

  std::vector<std::int64_t> stored_legs(int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      auto leg = new_leg<ConcreteLeg>();
      zkcore::platform::save_record(*leg);
      ids.push_back(*leg->id);
    }
    return ids;
  }

  std::vector<zkcore::app::ReportOutcome> store(const std::vector<zkcore::app::IncomingReport>& reports,
                                                std::int64_t* statements) {
    std::int64_t before = queries();
    auto outcomes =
        session_->atomic([&] { return zkcore::app::store_reports(*session_, *bonder_->id, reports, true); });
    *statements = queries() - before;
    return outcomes;
  }
};

TEST_F(ReportBatchTest, ABatchTakesTheSameFewStatementsWhateverItsSize) {
  std::vector<std::int64_t> legs = stored_legs(40);
  for (const char* state : {"up", "down"}) {
    std::vector<zkcore::app::IncomingReport> reports;
    for (std::int64_t leg : legs) {
      reports.push_back({leg, {{"leg", leg}, {"state", state}, {"tx_rate", 10.5}, {"in_bond", true}}});
    }
    reports.push_back({legs.front() + 1000, {{"state", "up"}}});  // no such leg
    std::int64_t statements = 0;
    auto outcomes = store(reports, &statements);
    // Lock and read the legs, their bonds, the node's stored reports, one
    // upsert, and the change feed's counter and entries.
    EXPECT_EQ(statements, 6) << state;
    ASSERT_EQ(outcomes.size(), legs.size() + 1);
    EXPECT_FALSE(outcomes.back().status_id);
    EXPECT_EQ(outcomes.back().error.at("error"), "not_found");
  }
  auto stored = LegStatus::objects(*session_).filter("reporter", *bonder_->id).all();
  ASSERT_EQ(stored.size(), legs.size());  // changed in place, not added
  for (const auto& report : stored) {
    EXPECT_EQ(report->state, "down");
    EXPECT_EQ(report->tx_rate, 10.5);
    EXPECT_EQ(report->in_bond, true);
  }
}

// One batch mixes a good report with three kinds of bad ones: a value out of range, an unknown
// field and a repeated leg. Each gets its own outcome and the good one is still stored.
TEST_F(ReportBatchTest, InvalidReportsAreAnsweredAndTheValidOnesStored) {
  std::vector<std::int64_t> legs = stored_legs(3);
  std::int64_t statements = 0;
  auto outcomes = store({{legs[0], {{"state", "up"}, {"detected_packet_loss", 0.5}}},
                         {legs[1], {{"detected_packet_loss", 2}}},
                         {legs[2], {{"tunnel", "x"}}},
                         {legs[0], {{"state", "down"}}}},
                        &statements);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[0].status_id);
  EXPECT_EQ(outcomes[1].error.at("fields").at("detected_packet_loss").at(0),
            "Ensure this value is less than or equal to 1.");
  EXPECT_EQ(outcomes[2].error.at("error"), "usage");
  EXPECT_EQ(outcomes[3].error.at("error"), "usage");  // the same leg twice
  auto stored = LegStatus::objects(*session_).all();
  // Only the first report of legs[0] is kept; the repeat with state down must not overwrite it, as
  // the next check shows.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front()->state, "up");
  EXPECT_EQ(stored.front()->detected_packet_loss, 0.5);
}

// A modem's status has a table of its own values; an interface's has a
// table without any. Reported again, the modem's values change; the
// interface's row is not written again, since it holds nothing to change.
TEST_F(ReportBatchTest, AStoredReportsSubtypeValuesChangeInPlace) {
  auto profile = stored<zkcore::platform::MobileBroadbandProviderProfile>();
  auto modem = new_leg<zkcore::leg::MobileBroadbandLeg>();
  modem->provider.set_id(profile->id);
  modem->save();
  auto eth0 = zkcore::platform::create<zkcore::platform::EthernetInterface>(*session_);
  eth0->node.set_id(bonder_->id);
  eth0->ifname = "eth0";
  zkcore::platform::save_record(*eth0);
  auto interface = new_leg<zkcore::leg::InterfaceLeg>();
  interface->interface.set_id(eth0->id);
  interface->save();
  std::int64_t first = 0;
  std::int64_t again = 0;
  store({{*modem->id, {{"signal_quality", 40}}}, {*interface->id, {{"state", "up"}}}}, &first);
  auto outcomes = store({{*modem->id, {{"signal_quality", 70}}}, {*interface->id, {{"state", "down"}}}}, &again);
  ASSERT_TRUE(outcomes.at(0).status_id && outcomes.at(1).status_id);
  EXPECT_EQ(again, first - 1) << "the interface status's own table is written for a new report only";
  auto reported = zkcore::leg::MobileBroadbandLegStatus::objects(*session_).filter("leg", *modem->id).get();
  EXPECT_EQ(reported->signal_quality, 70);
  EXPECT_EQ(zkcore::leg::InterfaceLegStatus::objects(*session_).filter("leg", *interface->id).count(), 1);
  EXPECT_EQ(LegStatus::objects(*session_).filter("leg", *interface->id).get()->state, "down");
}

}  // namespace
