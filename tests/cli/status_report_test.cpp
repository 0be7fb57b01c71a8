// Storing a node's report as legctl status report does, in this process, so
// that another session can change the store between the moment the leg is
// loaded and the moment its report is stored.

#include "zkcore_leg/app/status_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/concrete_leg.h"
#include "support/leg_store.h"
#include "zkcore_leg/platform/orm/query.h"

namespace {

using test_support::ConcreteLeg;
using zkcore::leg::Leg;

class StatusReportTest : public test_support::LegStoreTest {
 protected:
  std::vector<const zkcore::platform::RecordType*> extra_types() const override {
    return {&ConcreteLeg::record_type()};
  }

  std::unique_ptr<zkcore::leg::LegStatus> report(const Leg& leg, std::vector<std::string> values) {
    return session_->atomic(
        [&] { return zkcore::app::store_report(*session_, leg, *bonder_->id, values, host_->clock()); });
  }
};

// Whether or not the node had reported the leg before: the leg that another
// session deleted after this one loaded it is not found, and nothing is
// stored.
TEST_F(StatusReportTest, ReportOfALegDeletedSinceItWasLoadedIsNotFound) {
  for (bool reported_before : {false, true}) {
    SCOPED_TRACE(reported_before ? "reported before" : "first report");
    auto created = new_leg<ConcreteLeg>();
    zkcore::platform::save_record(*created);
    std::unique_ptr<Leg> leg = Leg::objects(*session_).select_subclasses().get(*created->id);
    if (reported_before) report(*leg, {"state=up"});

    zkcore::platform::Session other(*host_);
    other.atomic([&] { zkcore::platform::delete_record(*Leg::objects(other).get(*leg->id)); });
    try {
      report(*leg, {"state=down"});
      ADD_FAILURE() << "stored";
    } catch (const Leg::DoesNotExist& e) {
      EXPECT_EQ(std::string(e.what()), "no leg has id " + std::to_string(*leg->id));
    }
    EXPECT_FALSE(zkcore::leg::LegStatus::objects(*session_).filter("leg", *leg->id).exists());
  }
}

}  // namespace
