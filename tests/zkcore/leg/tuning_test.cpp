// A leg's tuning runs: which tuner facade is the latest tuning, the status of
// an active one, and which facade hears of a link state change.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/leg_store.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/prefetch.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/tuner.h"
#include "zkcore_leg/platform/records/user.h"

namespace {

using zkcore::leg::Leg;
using zkcore::platform::LegTunerFacade;

// The defaults are values that latest_tuning() accepts, a pending acknowledgement and a submitter,
// so a case names just the state and whatever it varies.
struct Facade {
  std::string state;
  std::string acknowledgement = "pending";
  bool submitted = true;
  std::string status = "";
};

class TuningTest : public test_support::LegStoreTest {
 protected:
  // A stored leg with `facades`, stored in this order (so in id order).
  std::unique_ptr<Leg> leg_with(const std::vector<Facade>& facades) {
    // The leg is saved before its facades because they refer to it by id. The new ids are appended
    // to facade_ids_, so a test that loops over cases has to clear the list first.
    std::unique_ptr<Leg> leg = new_leg();
    zkcore::platform::save_record(*leg);
    for (const Facade& f : facades) facade_ids_.push_back(store_facade(*leg->id, f));
    return leg;
  }

  // Returns the id without recording it in facade_ids_. A facade stored through this method
  // directly therefore stays out of link_state_changes().
  std::int64_t store_facade(std::int64_t leg_id, const Facade& f) {
    auto facade = zkcore::platform::create<LegTunerFacade>(*session_);
    facade->leg_id = leg_id;
    facade->state_string = f.state;
    facade->results_acknowledgement = f.acknowledgement;
    facade->status = f.status;
    // When submitted is false the reference is left unset, which is how a case gets a facade
    // without a submitter.
    if (f.submitted) facade->submitted_by.set_id(submitter()->id);
    zkcore::platform::save_record(*facade);
    return *facade->id;
  }

  std::shared_ptr<zkcore::platform::User> submitter() {
    // Stored on first use and then shared, so that a test has one such user however many facades
    // it stores.
    if (!submitter_) {
      submitter_ = zkcore::platform::create<zkcore::platform::User>(*session_);
      submitter_->username = "tuner";
      zkcore::platform::save_record(*submitter_);
    }
    return submitter_;
  }

  std::vector<std::int64_t> link_state_changes() {
    std::vector<std::int64_t> counts;
    // Each facade is read again by id, so the counts are those in the store, in the order in which
    // the facades were saved.
    for (std::int64_t id : facade_ids_)
      counts.push_back(LegTunerFacade::objects(*session_).get(id)->link_state_changes);
    return counts;
  }

  std::vector<std::int64_t> facade_ids_;
  std::shared_ptr<zkcore::platform::User> submitter_;
};

TEST_F(TuningTest, LatestTuningAndActiveStatus) {
  struct Case {
    const char* name;
    std::vector<Facade> facades;
    std::optional<std::size_t> latest;  // index into facades
    std::optional<std::string> active_status;
  };
  // A facade passes if its state is not an unsuccessful end, its acknowledgement is exactly
  // "pending" and it has a submitter; the lowest id wins. With aborted, scheduled and running,
  // index 1 is chosen and its status is "first". A completed facade can be the latest tuning and
  // still give no active status.
  const Case cases[] = {
      {"no facades", {}, std::nullopt, std::nullopt},
      {"one running", {{.state = "running", .status = "40%"}}, 0, "40%"},
      {"tuned counts as active", {{.state = "tuned", .status = "done"}}, 0, "done"},
      {"acknowledgement differs in case",
       {{.state = "running", .acknowledgement = "Pending"}},
       std::nullopt,
       std::nullopt},
      {"results acknowledged", {{.state = "running", .acknowledgement = "acknowledged"}}, std::nullopt, std::nullopt},
      {"no submitter", {{.state = "running", .submitted = false}}, std::nullopt, std::nullopt},
      {"ended unsuccessfully", {{.state = "failed"}, {.state = "cancelled"}}, std::nullopt, std::nullopt},
      {"the first passing one wins",
       {{.state = "aborted"}, {.state = "scheduled", .status = "first"}, {.state = "running", .status = "second"}},
       1,
       "first"},
      {"first passing one not active: no status, though a later one is",
       {{.state = "completed", .status = "over"}, {.state = "running", .status = "busy"}},
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected index counts from the start of this case's facades. With ids left from earlier
    // cases, index 0 would name a facade of another leg.
    facade_ids_.clear();
    std::unique_ptr<Leg> leg = leg_with(c.facades);
    std::shared_ptr<LegTunerFacade> latest = leg->latest_tuning();
    if (c.latest) {
      ASSERT_NE(latest, nullptr);
      EXPECT_EQ(latest->id, facade_ids_[*c.latest]);
    } else {
      EXPECT_EQ(latest, nullptr);
    }
    EXPECT_EQ(leg->active_tuner_status(), c.active_status);
  }
}

TEST_F(TuningTest, LinkStateChangeReachesTheLastFacadeNotEndedUnsuccessfully) {
  struct Case {
    const char* name;
    std::vector<Facade> facades;
    std::vector<std::int64_t> told;  // link state changes per facade afterwards
  };
  // The choice runs the other way from latest_tuning(): the last facade counts, not the first.
  // From the end, cancelled is skipped and completed is taken, giving {0, 0, 1, 0}, although it is
  // acknowledged and has no submitter.
  const Case cases[] = {
      {"no facades", {}, {}},
      {"all ended unsuccessfully", {{.state = "failed"}, {.state = "aborted"}}, {0, 0}},
      {"the last eligible one, whatever its acknowledgement or submitter",
       {{.state = "running"},
        {.state = "failed"},
        {.state = "completed", .acknowledgement = "acknowledged", .submitted = false},
        {.state = "cancelled"}},
       {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facade_ids_.clear();
    std::unique_ptr<Leg> leg = leg_with(c.facades);
    // A facade of another leg, newer than all of these, is never told.
    std::int64_t other = store_facade(*leg_with({})->id, {.state = "running"});
    // The first two cases have nobody to tell, and the call must then simply do nothing.
    EXPECT_NO_THROW(leg->handle_link_state_changed());
    EXPECT_EQ(link_state_changes(), c.told);
    EXPECT_EQ(LegTunerFacade::objects(*session_).get(other)->link_state_changes, 0);
  }
}

// A leg without an id has no tuner facades: not the stored leg's that a copy
// of it had its id cleared, nor those a prefetch gave the copy, nor any for a
// leg never stored.
TEST_F(TuningTest, ALegWithoutAnIdHasNoTunerFacades) {
  std::unique_ptr<Leg> stored = leg_with({{.state = "running", .status = "40%"}});
  // With its id the leg does have a tuning, so the empty results below come from the missing id
  // and not from the data.
  ASSERT_NE(stored->latest_tuning(), nullptr);
  Leg copy = *stored;
  Leg prefetched = *stored;
  std::vector<Leg*> owners = {&prefetched};
  // The prefetch runs while the copy still has its id, which is cleared only in the loop. The copy
  // thus already holds facades when it loses the id, and must not return them.
  zkcore::platform::prefetch_related(*session_, std::span<Leg* const>(owners), "leg", &Leg::tuner_facades);
  std::unique_ptr<Leg> never_stored = new_leg();
  const std::pair<const char*, Leg*> legs[] = {
      {"a copy", &copy}, {"a copy with a prefetch", &prefetched}, {"a leg never stored", never_stored.get()}};
  for (const auto& [name, leg] : legs) {
    SCOPED_TRACE(name);
    leg->id.reset();
    EXPECT_TRUE(leg->legtunerfacades().empty());
    EXPECT_EQ(leg->latest_tuning(), nullptr);
    EXPECT_EQ(leg->active_tuner_status(), std::nullopt);
    leg->handle_link_state_changed();
    // The single entry is the stored leg's facade. It stays at 0, so a leg without an id told
    // nobody, not even the facade of the leg it was copied from.
    EXPECT_EQ(link_state_changes(), std::vector<std::int64_t>{0});
  }
}

}  // namespace
