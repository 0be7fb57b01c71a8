// A leg's live state from the two nodes' reports: one table of cases per
// evaluation, and the caching of the reports on the instance.

#include <gtest/gtest.h>

#include <functional>

#include "support/leg_store.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/records/install.h"
#include "zkcore_leg/platform/records/node.h"

namespace {

using namespace std::chrono_literals;
using test_support::kServiceStarted;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;
using zkcore::platform::Timestamp;

// What one node reports: no report at all when `present` is false.
struct Report {
  // store_report returns before creating a row when this is false, so the other fields then have
  // no effect: Report{} stands for a node that has sent nothing, not for one whose state is
  // "unknown".
  bool present = false;
  std::string state = "unknown";
  std::string flapping = "unknown";
  std::optional<bool> in_bond = std::nullopt;
  // Becomes a timestamp equal to the bond's service start. The InBond rows expect a value with
  // that stamp, so a time equal to the start has to be recent enough.
  bool in_bond_updated = false;
  // Without a rate store_report writes no rate timestamp either, and `recent` is then ignored.
  std::optional<double> adjusted_tx_rate = std::nullopt;
  bool recent = false;  // adjusted rate updated after the tunnel service started
  std::optional<std::string> up_state = std::nullopt;
};

// Leaves rate, bond membership and up state at their defaults, so a row built with it varies the
// state and the flapping text alone.
Report reporting(std::string state, std::string flapping = "unknown") {
  return Report{.present = true, .state = std::move(state), .flapping = std::move(flapping)};
}

class LiveStateTest : public test_support::LegStoreTest {
 protected:
  // A skip or a fatal failure in the base SetUp ends just that function, so it has to be checked
  // here before bond_ is dereferenced.
  void SetUp() override {
    LegStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Both start times are saved with the bond because the legs under test are loaded from the
    // store and read their bond by a query of their own. The timestamps that store_report writes
    // are set relative to this same constant.
    bond_->tunnel_service_started_agg = kServiceStarted;
    bond_->tunnel_service_started_bonder = kServiceStarted;
    zkcore::platform::save_record(*bond_);
  }

  // A stored leg of the bond, changed by `configure` before it is stored.
  std::int64_t stored_leg(const std::function<void(Leg&)>& configure = {}) {
    // The leg goes through the store and its id is returned instead of the object, so a test loads
    // its own instance with nothing cached on it. An empty `configure` is skipped, as calling an
    // empty std::function would throw.
    auto leg = new_leg();
    if (configure) configure(*leg);
    zkcore::platform::save_record(*leg);
    return *leg->id;
  }

  // Each call adds one row tied to the leg and to the reporting node. Rows are stored in the order
  // of the calls, which TheAggregatorsReportIsTheCurrentAggregators depends on.
  void store_report(std::int64_t leg_id, const zkcore::platform::Node& reporter, const Report& report) {
    if (!report.present) return;
    auto status = zkcore::platform::create<LegStatus>(*session_);
    status->leg.set_id(leg_id);
    status->reporter.set_id(reporter.id);
    status->state = report.state;
    status->flapping = report.flapping;
    status->in_bond = report.in_bond;
    if (report.in_bond_updated) status->in_bond_updated = kServiceStarted;
    status->adjusted_tx_rate = report.adjusted_tx_rate;
    // One second on either side of the service start: with `recent` the rate belongs to the
    // running tunnel service, without it the rate is left over from before the start.
    if (report.adjusted_tx_rate) status->adjusted_tx_rate_updated = kServiceStarted + (report.recent ? 1s : -1s);
    status->up_state = report.up_state;
    zkcore::platform::save_record(*status);
  }

  // A freshly loaded leg whose nodes report `aggregator` and `bonder`.
  std::unique_ptr<Leg> leg_with(const Report& aggregator, const Report& bonder,
                                const std::function<void(Leg&)>& configure = {}) {
    // The leg is stored first because the reports refer to its id, and it is loaded last so that
    // its evaluations have to fetch the reports from the store.
    std::int64_t id = stored_leg(configure);
    store_report(id, *aggregator_, aggregator);
    store_report(id, *bonder_, bonder);
    return Leg::objects(*session_).get(id);
  }
};

// Bandwidth adaptation on with down 100, up 10, warn 80 and limit 50.
void adapting(Leg& leg) {
  // With these numbers the aggregator's rate is measured against 100 and the bonder's against 10.
  // An aggregator rate of 70 is a ratio of 0.7, under the warn cut-off of 0.8 but above the limit
  // of 0.5; a bonder rate of 9 is 0.9 and passes both.
  leg.bandwidth_adaptation = true;
  leg.down_speed = 100;
  leg.up_speed = 10;
  leg.bandwidth_adaptation_warn = 80;
  leg.bandwidth_adaptation_limit = 50;
}

// The same number means different ratios on the two sides: with the settings of adapting, a rate
// of 9 is 0.09 from the aggregator and 0.9 from the bonder.
Report up_at(double rate, bool recent = true) {
  return Report{.present = true, .state = "up", .adjusted_tx_rate = rate, .recent = recent};
}

// The same report, from a bonder that sends the leg's traffic around the tunnel.
Report bypassing(Report report) {
  // The report is taken by value, so the change is made to a copy and the helper can wrap another
  // one, as in bypassing(up_at(9)).
  report.up_state = "tunnel-bypass";
  return report;
}

TEST_F(LiveStateTest, OverallState) {
  struct Case {
    const char* name;
    Report aggregator;
    Report bonder;
    std::string expected;
    // Last and defaulted so that rows about states alone can leave it out; stored_leg skips the
    // empty function.
    std::function<void(Leg&)> configure = {};
  };
  // The rows fix the order in which the states are tested. Both sides up comes first, even if one
  // flaps, and a degraded or bad speed turns that into "warn". After it come flapping, down,
  // encryption set-up (shown as "up") and testing, and whatever is left is "not monitored". Down
  // beside "ssl init" therefore gives "down", and testing beside "ssl init waiting for mtu" gives
  // "up".
  const std::vector<Case> cases = {
      {"both up", reporting("up"), reporting("ssl up"), "up"},
      {"both up, speed degraded", up_at(70), up_at(9), "warn", adapting},
      {"both up, speed bad", up_at(40), up_at(9), "warn", adapting},
      {"both up while one flaps", reporting("up", "flapping"), reporting("up"), "up"},
      {"aggregator down, bonder flapping up", reporting("down"), reporting("unknown", "flapping up"), "flapping"},
      {"aggregator flapping", reporting("down", "flapping"), reporting("up"), "flapping"},
      {"bonder flapping down", reporting("up"), reporting("pending", "flapping down"), "flapping"},
      {"bonder pending", reporting("up"), reporting("pending"), "down"},
      {"encryption starting", reporting("ssl init waiting for client"), reporting("up"), "up"},
      {"testing", reporting("analyzing"), reporting("ssl up"), "testing"},
      {"down comes before encryption set-up", reporting("ssl init"), reporting("down"), "down"},
      {"down comes before testing", reporting("pending"), reporting("testing"), "down"},
      {"encryption set-up comes before testing", reporting("testing"), reporting("ssl init waiting for mtu"), "up"},
      {"no bonder report", reporting("up"), Report{}, "not monitored"},
      {"both unknown", reporting("unknown"), reporting("unknown"), "not monitored"},
      {"both empty", reporting(""), reporting(""), "not monitored"},
      {"no reports", Report{}, Report{}, "not monitored"},
      {"labels are not states", reporting("Up"), reporting("Up"), "not monitored"},
      {"not detecting is not flapping", reporting("unknown", "not detecting"), reporting("unknown"), "not monitored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row stores a leg of its own, so no report carries over from the row before. EXPECT lets
    // the remaining rows run after a mismatch.
    EXPECT_EQ(leg_with(c.aggregator, c.bonder, c.configure)->overall_state(), c.expected);
  }
}

TEST_F(LiveStateTest, SpeedState) {
  struct Case {
    const char* name;
    Report aggregator;
    Report bonder;
    std::function<void(Leg&)> configure;
    std::string expected;
  };
  // Applies adapting first and then the row's change, so the change wins: with down_speed set to 0
  // the other three numbers stay as they were. `change` is captured by copy because the returned
  // function outlives this call.
  auto with = [](std::function<void(Leg&)> change) {
    return [change](Leg& leg) {
      adapting(leg);
      change(leg);
    };
  };
  // The lower of the two ratios decides, and both cut-offs are inclusive: 80 of 100 is not above
  // 0.8 and gives "degraded", 50 of 100 is not above 0.5 and gives "bad". The rates count when
  // both nodes have a recent one. That is why the row without an aggregator rate is "ok" although
  // the bonder's 1 of 10 is 0.1: no rate means no timestamp. A zero rate does carry a timestamp,
  // so there the bonder's 6 of 10 still counts and gives "degraded".
  const std::vector<Case> cases = {
      {"adaptation off", up_at(1), up_at(1), [](Leg&) {}, "ok"},
      {"ratios 0.9 and 0.9", up_at(90), up_at(9), adapting, "ok"},
      {"down 0.7: degraded", up_at(70), up_at(9), adapting, "degraded"},
      {"down 0.4: bad", up_at(40), up_at(9), adapting, "bad"},
      {"aggregator rate not recent", up_at(40, false), up_at(9), adapting, "ok"},
      {"bonder report missing", up_at(40), Report{}, adapting, "ok"},
      {"down exactly at the warn cut-off", up_at(80), up_at(9), adapting, "degraded"},
      {"down exactly at the limit", up_at(50), up_at(9), adapting, "bad"},
      {"no aggregator rate: down ratio 1", reporting("up"), up_at(1), adapting, "ok"},
      {"a zero rate counts as none: down ratio 1, up 0.6", up_at(0), up_at(6), adapting, "degraded"},
      {"zero configured speed: ratio 1", up_at(40), up_at(9), with([](Leg& l) { l.down_speed = 0; }), "ok"},
      {"warn 100: a ratio of exactly 1 is not above it", up_at(100), up_at(10),
       with([](Leg& l) { l.bandwidth_adaptation_warn = 100; }), "degraded"},
      {"tunnel bypass, though the recent rates are bad", up_at(40), bypassing(up_at(9)), adapting, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leg_with(c.aggregator, c.bonder, c.configure)->speed_state(), c.expected);
  }
}

TEST_F(LiveStateTest, SpeedStateReadsNoReportWhenAdaptationIsOff) {
  // No `configure` is passed, so the leg keeps the adaptation setting that new_leg gives it, as in
  // the "adaptation off" row of SpeedState.
  auto leg = leg_with(up_at(1), up_at(1));
  // Counted from after the load, so that a query made by speed_state itself is the one thing that
  // can change the number.
  std::int64_t before = queries();
  EXPECT_EQ(leg->speed_state(), "ok");
  EXPECT_EQ(queries(), before);
}

TEST_F(LiveStateTest, EncryptionState) {
  struct Case {
    Report aggregator;
    Report bonder;
    std::optional<std::string_view> expected;
  };
  // "established" needs "ssl up" from both nodes; a plain "up" on one side gives no value. A state
  // that begins with "ssl init" on either side is enough for "initializing", even when the other
  // node has sent no report.
  const Case cases[] = {
      {reporting("ssl up"), reporting("ssl up"), "established"},
      {reporting("ssl up"), reporting("up"), std::nullopt},
      {reporting("up"), reporting("ssl init waiting for mtu"), "initializing"},
      {reporting("ssl init"), Report{}, "initializing"},
      {Report{}, Report{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the two states label a failure. A missing report shows as
    // "unknown" here, the default of Report.
    SCOPED_TRACE(c.aggregator.state + " / " + c.bonder.state);
    EXPECT_EQ(leg_with(c.aggregator, c.bonder)->encryption_state(), c.expected);
  }
}

TEST_F(LiveStateTest, InBond) {
  // Sets the value and its update time independently, so that a row can hold a value that was
  // never stamped.
  auto in_bond = [](std::optional<bool> value, bool updated = true) {
    return Report{.present = true, .state = "up", .in_bond = value, .in_bond_updated = updated};
  };
  struct Case {
    const char* name;
    Report aggregator;
    Report bonder;
    std::optional<bool> expected;
  };
  // The answer has three values. In these rows it is true when both nodes say true, false when
  // both have a stamped value and one of them is false, and empty as soon as either side lacks the
  // report, the value or the timestamp.
  const Case cases[] = {
      {"both true", in_bond(true), in_bond(true), true},
      {"aggregator true, bonder false", in_bond(true), in_bond(false), false},
      {"aggregator true, bonder no value", in_bond(true), in_bond(std::nullopt), std::nullopt},
      {"aggregator false", in_bond(false), in_bond(true), false},
      {"aggregator no value", in_bond(std::nullopt), in_bond(true), std::nullopt},
      {"bonder never updated", in_bond(true), in_bond(true, false), std::nullopt},
      {"aggregator never updated", in_bond(true, false), in_bond(true), std::nullopt},
      {"no bonder report", in_bond(true), Report{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leg_with(c.aggregator, c.bonder)->in_bond(), c.expected);
  }
}

TEST_F(LiveStateTest, IsUpAndEnabled) {
  struct Case {
    const char* name;
    std::string link_mode;
    Report aggregator;
    Report bonder;
    std::optional<bool> up;
    bool enabled;
  };
  // The link mode is looked at first: idle and offline are not up even though both nodes report
  // "up", and of the three modes offline alone is not enabled. In active mode the aggregator's
  // report decides by itself: "testing" and "ssl up" count as up, "ssl init" does not, and a
  // missing report gives no value instead of false.
  const Case cases[] = {
      {"idle", "idle", reporting("up"), reporting("up"), false, true},
      {"offline", "offline", reporting("up"), reporting("up"), false, false},
      {"active without aggregator report", "active", Report{}, reporting("up"), std::nullopt, true},
      {"active, aggregator testing", "active", reporting("testing"), Report{}, true, true},
      {"active, aggregator ssl init", "active", reporting("ssl init"), reporting("up"), false, true},
      {"the bonder plays no part", "active", reporting("ssl up"), reporting("down"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing the row by reference is fine because leg_with calls the function before it
    // returns. The mode is set before the leg is stored, so the loaded instance has it.
    auto leg = leg_with(c.aggregator, c.bonder, [&](Leg& l) { l.link_mode = c.link_mode; });
    EXPECT_EQ(leg->is_up(), c.up);
    EXPECT_EQ(leg->is_enabled(), c.enabled);
  }
}

TEST_F(LiveStateTest, TunnelBypass) {
  auto bonder_up_state = [](std::optional<std::string> up_state) {
    return Report{.present = true, .state = "up", .up_state = std::move(up_state)};
  };
  // Without a bonder report there is nothing to say that traffic goes around the tunnel, so the
  // answer is a plain false and not an empty value.
  EXPECT_FALSE(leg_with(reporting("up"), Report{})->is_tunnel_bypassing());
  EXPECT_TRUE(leg_with(reporting("up"), bonder_up_state("tunnel-bypass"))->is_tunnel_bypassing());
  EXPECT_FALSE(leg_with(reporting("up"), bonder_up_state("tunnel"))->is_tunnel_bypassing());
  EXPECT_FALSE(leg_with(reporting("up"), bonder_up_state(std::nullopt))->is_tunnel_bypassing());
  // The bypass is the bonder's to report: the same up state sent by the aggregator has no effect.
  EXPECT_FALSE(leg_with(Report{.present = true, .up_state = "tunnel-bypass"}, reporting("up"))->is_tunnel_bypassing());
}

TEST_F(LiveStateTest, TheAggregatorsReportIsTheCurrentAggregators) {
  // The cases keep raw pointers into these two nodes, so both have to stay alive until the loop is
  // done.
  auto former_aggregator = stored<zkcore::platform::Aggregator>();
  auto other_node = stored<zkcore::platform::Bonder>();
  struct Case {
    const char* name;
    const zkcore::platform::Node* other_reporter;  // reports "up" before the current aggregator does
    Report current;                                // the current aggregator's report
    std::optional<std::string> aggregator_state;
    std::string overall;
    std::optional<bool> up;
  };
  const Case cases[] = {
      {"a former aggregator's report", former_aggregator.get(), Report{}, std::nullopt, "not monitored", std::nullopt},
      {"another node's report", other_node.get(), Report{}, std::nullopt, "not monitored", std::nullopt},
      {"the current aggregator's, stored after a former one's", former_aggregator.get(), reporting("down"), "down",
       "down", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = stored_leg();
    // Stored before the current aggregator's report, so code that took the first row not from the
    // bonder would see "up" here. With the bonder also up, the overall state would then wrongly be
    // "up" instead of "not monitored" or "down".
    store_report(id, *c.other_reporter, reporting("up"));
    store_report(id, *aggregator_, c.current);
    store_report(id, *bonder_, reporting("up"));
    auto alone = Leg::objects(*session_).get(id);
    // The bulk load has to pick the aggregator's report by the same rule as a leg loaded alone, so
    // both instances go through the same checks.
    auto in_bulk = zkcore::leg::load_legs(*session_, {.ids = std::vector<std::int64_t>{id}});
    // Fatal on a wrong size, since the loop below indexes the first element.
    ASSERT_EQ(in_bulk.size(), 1u);
    for (const Leg* leg : {alone.get(), in_bulk[0].get()}) {
      SCOPED_TRACE(leg == alone.get() ? "loaded alone" : "loaded in bulk");
      const LegStatus* report = leg->aggregator_status();
      // Turned into an optional so that a missing report can be compared with the row's empty
      // value without dereferencing a null pointer.
      EXPECT_EQ(report ? std::optional<std::string>(report->state) : std::nullopt, c.aggregator_state);
      EXPECT_EQ(leg->overall_state(), c.overall);
      EXPECT_EQ(leg->is_up(), c.up);
    }
  }
}

TEST_F(LiveStateTest, ReportsAreReadOnceAndKeptOnTheInstance) {
  std::int64_t id = stored_leg();
  store_report(id, *aggregator_, reporting("up"));
  auto leg = Leg::objects(*session_).get(id);
  // Taken after the leg is loaded, so the four queries counted below all come from the
  // evaluations. The bonder has no report yet, and that absence has to be remembered too:
  // otherwise the second overall_state would ask for it again and raise the count.
  std::int64_t before = queries();
  EXPECT_EQ(leg->overall_state(), "not monitored");
  EXPECT_EQ(leg->overall_state(), "not monitored");
  EXPECT_EQ(leg->encryption_state(), std::nullopt);
  EXPECT_EQ(leg->is_up(), true);
  // The bond, the subtype lookup, and one query per node's report.
  EXPECT_EQ(queries() - before, 4);

  // From here on the store holds a bonder report, but the loaded leg has already noted that there
  // is none. A new instance is needed to see "up".
  store_report(id, *bonder_, reporting("up"));
  EXPECT_EQ(leg->overall_state(), "not monitored");  // this instance keeps what it read
  EXPECT_EQ(Leg::objects(*session_).get(id)->overall_state(), "up");
}

// All live state answers of one leg as plain values, so that two ways of loading can be compared
// in one step. `encryption` stays a view and is compared after its leg may be gone, so
// encryption_state has to return text that is not stored in the leg.
struct Answers {
  std::string overall;
  std::string speed;
  std::optional<std::string_view> encryption;
  std::optional<bool> in_bond;
  std::optional<bool> up;
  bool bypassing;
  bool operator==(const Answers&) const = default;
};

// Runs every evaluation on the one instance. Inside a counted stretch this also shows that a bulk
// loaded leg does not go back to the store for its bond or its reports.
Answers answers_of(const Leg& leg) {
  return {std::string(leg.overall_state()),
          std::string(leg.speed_state()),
          leg.encryption_state(),
          leg.in_bond(),
          leg.is_up(),
          leg.is_tunnel_bypassing()};
}

TEST_F(LiveStateTest, BulkLoadGivesTheOneLegAnswersInFourQueries) {
  const std::vector<std::pair<Report, Report>> mixes = {
      {reporting("up"), reporting("ssl up")},
      {up_at(40), up_at(9)},
      {reporting("down"), Report{}},
      {Report{}, Report{}},
      {reporting("ssl init"), reporting("up")},
      {Report{.present = true, .state = "up", .in_bond = true, .in_bond_updated = true},
       Report{.present = true, .state = "up", .in_bond = false, .in_bond_updated = true}},
  };
  std::vector<std::int64_t> ids;
  // Three rounds of six mixes make 18 legs. A load that asked once per leg would go far beyond the
  // four queries expected below.
  for (std::size_t round = 0; round < 3; ++round) {
    for (const auto& [aggregator, bonder] : mixes) {
      // Adaptation is on for each leg, so the rates matter: the mix of 40 and 9 has a bad speed
      // and an overall state of "warn".
      std::int64_t id = stored_leg(adapting);
      store_report(id, *aggregator_, aggregator);
      store_report(id, *bonder_, bonder);
      ids.push_back(id);
    }
  }
  // Another bond's leg, reported by another aggregator: not in the bond's set.
  auto other_bond = zkcore::platform::create<zkcore::platform::Bond>(*session_);
  // The second bond shares the space of the first, so its leg differs by bond and a filter on the
  // bond alone has to keep it out.
  other_bond->space.set_id(bond_->space.id());
  zkcore::platform::save_record(*other_bond);
  auto other = zkcore::platform::create<Leg>(*session_);
  other->bond.set_id(other_bond->id);
  other->tunnel_port = next_port_++;
  zkcore::platform::save_record(*other);

  for (const auto& selection : {zkcore::leg::LegSelection{}, zkcore::leg::LegSelection{.bond_id = bond_->id},
                                zkcore::leg::LegSelection{.ids = ids}}) {
    // The counted stretch covers the load and the evaluations together, so a report fetched late
    // by a single leg would show as a fifth query.
    std::int64_t before = queries();
    auto legs = zkcore::leg::load_legs(*session_, selection);
    std::vector<Answers> bulk;
    for (const auto& leg : legs) {
      // The selection without a filter also returns the other bond's leg, which has no entry in
      // `ids`; it is still evaluated in no comparison, so it is left out here.
      if (*leg->id != *other->id) bulk.push_back(answers_of(*leg));
    }
    EXPECT_EQ(queries() - before, 4);
    std::vector<Answers> one_by_one;
    // Loaded after the count was checked, because these single loads make queries of their own.
    for (std::int64_t id : ids) one_by_one.push_back(answers_of(*Leg::objects(*session_).get(id)));
    // The vectors are compared position by position, so load_legs also has to return the legs in
    // the order in which they were stored, the order of `ids`.
    EXPECT_EQ(bulk, one_by_one);
  }
  EXPECT_EQ(zkcore::leg::load_legs(*session_, {.bond_id = other_bond->id}).size(), 1u);
}

// The bulk path that reads of each report only what the live state uses,
// against the one-leg path that reads everything: every mix of reports, in
// every selection.
TEST_F(LiveStateTest, BulkLoadOfTheLiveStateFieldsOnlyGivesTheOneLegAnswers) {
  // Covers each speed result with adaptation on: 40 of 100 is bad, 70 of 100 with 7 of 10 is
  // degraded at 0.7, and an old rate or a bypass gives "ok". A field that an evaluation needs but
  // the short read leaves out shows up as a different answer in one of these mixes.
  const std::vector<std::pair<Report, Report>> mixes = {
      {reporting("up"), reporting("ssl up")},
      {reporting("ssl up"), reporting("ssl up")},
      {up_at(40), up_at(9)},
      {up_at(70), up_at(7)},
      {up_at(40, false), up_at(9)},
      {up_at(40), bypassing(up_at(9))},
      {reporting("down"), Report{}},
      {Report{}, Report{}},
      {reporting("ssl init"), reporting("up")},
      {reporting("testing"), reporting("unknown", "flapping down")},
      {Report{.present = true, .state = "up", .in_bond = true, .in_bond_updated = true},
       Report{.present = true, .state = "up", .in_bond = false, .in_bond_updated = true}},
  };
  std::vector<std::int64_t> ids;
  for (const auto& [aggregator, bonder] : mixes) {
    std::int64_t id = stored_leg(adapting);
    store_report(id, *aggregator_, aggregator);
    store_report(id, *bonder_, bonder);
    ids.push_back(id);
  }
  // Computed once ahead of the loop: just the one bond has legs here, so the three selections
  // return the same set.
  std::vector<Answers> one_by_one;
  for (std::int64_t id : ids) one_by_one.push_back(answers_of(*Leg::objects(*session_).get(id)));

  const std::vector<zkcore::leg::LegSelection> selections = {
      {.live_state_only = true},
      {.bond_id = bond_->id, .live_state_only = true},
      {.ids = ids, .live_state_only = true},
  };
  for (const auto& selection : selections) {
    std::int64_t before = queries();
    std::vector<Answers> bulk;
    for (const auto& leg : zkcore::leg::load_legs(*session_, selection)) bulk.push_back(answers_of(*leg));
    // The same number as for the full read: leaving fields out must not be paid for with later
    // queries for them.
    EXPECT_EQ(queries() - before, 4);
    EXPECT_EQ(bulk, one_by_one);
  }
}

TEST_F(LiveStateTest, APartlyReadReportReadsTheRestOnRequestAndBeforeItIsSaved) {
  std::int64_t id = stored_leg();
  auto stored = zkcore::platform::create<LegStatus>(*session_);
  stored->leg.set_id(id);
  stored->reporter.set_id(aggregator_->id);
  stored->state = "up";
  // The ping time and the security mode play no part in the live state, so they are the fields the
  // short read is expected to leave out.
  stored->ping_time = 12.5;
  stored->security_mode = "strict";
  zkcore::platform::save_record(*stored);

  auto legs = zkcore::leg::load_legs(*session_, {.ids = std::vector<std::int64_t>{id}, .live_state_only = true});
  ASSERT_EQ(legs.size(), 1u);
  ASSERT_NE(legs[0]->aggregator_status(), nullptr);
  // Refers to the report held by the leg, so `legs` has to outlive it.
  const LegStatus& read = *legs[0]->aggregator_status();
  EXPECT_TRUE(read.has_deferred());
  EXPECT_EQ(read.state, "up");
  // An unread field looks just like one that is null in the store; has_deferred is what tells the
  // two apart.
  EXPECT_EQ(read.ping_time, std::nullopt) << "not read";

  // Works on a copy, as the leg hands out its report as const. `read` stays partly read, which the
  // second half of the test needs.
  LegStatus asked = read;
  asked.load_deferred();
  EXPECT_FALSE(asked.has_deferred());
  EXPECT_EQ(asked.ping_time, 12.5);
  EXPECT_EQ(asked.security_mode, "strict");

  LegStatus changed = read;
  changed.state = "down";
  // The copy still has an empty ping time in memory. Saving it as it stands would replace 12.5
  // with null, so the rest has to be read before the row is written.
  zkcore::platform::save_record(changed);
  // Loaded anew, so the checks look at what the store holds and not at the object just saved.
  auto saved = LegStatus::objects(*session_).get(*stored->id);
  EXPECT_EQ(saved->state, "down") << "the change that was read and made is kept";
  EXPECT_EQ(saved->ping_time, 12.5) << "what was not read is not overwritten";
  EXPECT_EQ(saved->security_mode, "strict");
}

// A leg without an id has no reports, whatever a copy kept of the stored leg
// it was copied from, and asks the store nothing for them.
TEST_F(LiveStateTest, ALegWithoutAnIdHasNoReports) {
  std::unique_ptr<Leg> read = leg_with(reporting("up"), reporting("up"));
  // This evaluation makes the leg read its reports, so the copy taken next carries them along. It
  // is fatal because without reports to carry the first case would prove nothing.
  ASSERT_EQ(read->overall_state(), "up");
  Leg copy_after_reading = *read;
  // Copied straight after loading, with no evaluation in between, so this one has the reports
  // still to read.
  Leg copy_before_reading = *Leg::objects(*session_).get(*read->id);
  std::unique_ptr<Leg> never_stored = new_leg();
  const std::pair<const char*, Leg*> legs[] = {{"a copy of a leg that read its reports", &copy_after_reading},
                                               {"a copy of a leg that did not", &copy_before_reading},
                                               {"a leg never stored", never_stored.get()}};
  for (const auto& [name, leg] : legs) {
    SCOPED_TRACE(name);
    // The reset has to overrule both what a copy kept and what it might still fetch. The pointers
    // in the table are not const for this reason.
    leg->id.reset();
    std::int64_t before = queries();
    EXPECT_EQ(leg->bonder_status(), nullptr);
    EXPECT_EQ(leg->aggregator_status(), nullptr);
    EXPECT_EQ(leg->overall_state(), std::string("not monitored"));
    EXPECT_EQ(leg->speed_state(), std::string("ok"));
    EXPECT_EQ(leg->encryption_state(), std::nullopt);
    EXPECT_EQ(leg->in_bond(), std::nullopt);
    EXPECT_EQ(leg->is_up(), std::nullopt);
    EXPECT_FALSE(leg->is_tunnel_bypassing());
    EXPECT_EQ(queries(), before);
  }
}

}  // namespace
