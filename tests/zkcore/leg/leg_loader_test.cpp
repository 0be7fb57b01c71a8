// Legs loaded in bulk: what their reports hold of them. A loaded leg owns its
// reports, and each report reaches back to its leg; copies of the reports and
// of that reference stay usable after the loaded leg is gone.

#include "zkcore_leg/leg/leg_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/leg_store.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/ref.h"

namespace {

using namespace std::chrono_literals;
using test_support::kServiceStarted;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;
using zkcore::platform::Timestamp;

class LegLoaderTest : public test_support::LegStoreTest {
 protected:
  // A stored leg whose speed state reads both reports' recent_speed, and so
  // each report's leg: bandwidth adaptation on, rates reported since the
  // tunnel service started, and low enough to be "degraded".
  void SetUp() override {
    LegStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bond_->tunnel_service_started_agg = kServiceStarted;
    bond_->tunnel_service_started_bonder = kServiceStarted;
    zkcore::platform::save_record(*bond_);
    auto leg = new_leg();
    leg->bandwidth_adaptation = true;
    leg->down_speed = 100;
    leg->up_speed = 10;
    leg->bandwidth_adaptation_warn = 80;
    leg->bandwidth_adaptation_limit = 50;
    zkcore::platform::save_record(*leg);
    leg_id_ = *leg->id;
    store_report(*aggregator_, 70);
    store_report(*bonder_, 9);
  }

  void store_report(const zkcore::platform::Node& reporter, double rate) {
    auto report = zkcore::platform::create<LegStatus>(*session_);
    report->leg.set_id(leg_id_);
    report->reporter.set_id(reporter.id);
    report->state = "up";
    report->adjusted_tx_rate = rate;
    report->adjusted_tx_rate_updated = kServiceStarted + 1s;
    zkcore::platform::save_record(*report);
  }

  std::shared_ptr<Leg> loaded_leg() {
    auto legs = zkcore::leg::load_legs(*session_, {.ids = std::vector<std::int64_t>{leg_id_}});
    return legs.at(0);
  }

  std::int64_t leg_id_ = 0;
};

TEST_F(LegLoaderTest, AReportReachesItsLoadedLegWithoutAQuery) {
  std::shared_ptr<Leg> leg = loaded_leg();
  std::int64_t before = queries();
  ASSERT_NE(leg->bonder_status(), nullptr);
  EXPECT_EQ(&leg->bonder_status()->leg.get(*session_), leg.get());
  EXPECT_EQ(leg->speed_state(), "degraded");
  EXPECT_EQ(queries(), before);
}

// Before a report's reference to its leg kept the leg alive or knew it gone,
// each read below was a heap use-after-free (AddressSanitizer reports it).
TEST_F(LegLoaderTest, CopiesOutliveTheLoadedLeg) {
  std::shared_ptr<Leg> leg = loaded_leg();
  ASSERT_NE(leg->bonder_status(), nullptr);
  zkcore::platform::Ref<Leg> reference = leg->bonder_status()->leg;
  LegStatus report = *leg->bonder_status();
  Leg copy = *leg;  // shares the loaded reports
  std::weak_ptr<Leg> watch = leg;
  leg.reset();
  ASSERT_TRUE(watch.expired()) << "the loaded leg and its reports keep each other alive";

  EXPECT_EQ(reference.get(*session_).id, leg_id_);
  EXPECT_EQ(reference.get(*session_).down_speed, 100);
  EXPECT_TRUE(report.recent_speed());
  EXPECT_EQ(copy.speed_state(), "degraded");
}

// Ids close together are read as their range: the legs between them, and
// their reports, are not among the loaded ones.
TEST_F(LegLoaderTest, OnlyTheLegsAskedForAreLoaded) {
  std::vector<std::int64_t> ids = {leg_id_};
  for (int i = 0; i < 4; ++i) {
    auto leg = new_leg();
    zkcore::platform::save_record(*leg);
    ids.push_back(*leg->id);
  }
  auto report = zkcore::platform::create<LegStatus>(*session_);
  report->leg.set_id(ids[2]);
  report->reporter.set_id(bonder_->id);
  zkcore::platform::save_record(*report);
  const std::vector<std::int64_t> asked = {ids[1], ids[3], ids[4]};
  std::vector<std::int64_t> got;
  for (const auto& leg : zkcore::leg::load_legs(*session_, {.ids = asked})) {
    got.push_back(*leg->id);
    EXPECT_EQ(leg->bonder_status(), nullptr) << "leg " << *leg->id << " has another leg's report";
  }
  EXPECT_EQ(got, asked);
}

}  // namespace
