// The leg list of both front ends: a constant number of queries whatever the
// number of legs within a chunk, pages that cover every leg once in each
// order, the filters and their refusals, the summary, and the change feed
// that tells a poller which legs changed.

#include "zkcore_leg/app/leg_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/interface_fixtures.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/leg_chunks.h"
#include "zkcore_leg/app/leg_metrics.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/state_severity.h"
#include "zkcore_leg/app/status_report.h"
#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/platform/records/interface.h"

namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// Fixture of the list tests. A test reads the list either through listed(), which parses text
// parameters with leg_query as a request would, or through rows(), which takes a LegQuery built by
// hand and so skips that parsing and its refusals.
class LegListTest : public test_support::InterfaceLegTest {
 protected:
  // Collects the streamed rows in the order given. The cursor each_leg_row returns is dropped, so
  // a query with a limit yields one page here; tests that follow pages call each_leg_row
  // themselves.
  Json rows(const zkcore::app::LegQuery& query) {
    Json out = Json::array();
    zkcore::app::each_leg_row(*session_, query, [&out](const Json& row) { out.push_back(row); });
    return out;
  }

  Json listed(const zkcore::app::QueryParameters& parameters) { return rows(zkcore::app::leg_query(parameters)); }

  // Keeps order and duplicates, so comparing the result also catches a leg listed twice or out of
  // place.
  static std::vector<std::int64_t> ids(const Json& rows) {
    std::vector<std::int64_t> out;
    for (const Json& row : rows) out.push_back(row.at("id").get<std::int64_t>());
    return out;
  }

  // Stores a report of `node` on the leg, as legctl status report does.
  void report(std::int64_t leg, std::int64_t node, std::vector<std::string> assignments) {
    // Reading the leg and storing its report share one transaction. The leg must exist, since the
    // result of find_leg is dereferenced unchecked.
    session_->atomic([&] {
      auto loaded = zkcore::app::find_leg(*session_, leg);
      zkcore::app::store_report(*session_, *loaded, node, assignments, host_->clock());
    });
  }

  // Legs in each state but warn, two of them down: {state: [ids]}.
  std::map<std::string, std::vector<std::int64_t>> legs_in_states() {
    // Seven legs in all: two up, two down, and one each not monitored, flapping and testing.
    // Within a state the ids stand in the order the legs were saved, which tests rely on when they
    // index with 0 and 1.
    std::map<std::string, std::vector<std::int64_t>> out;
    // Saves the leg first, as the reports need its id, then files it under the state the caller
    // expects. Nothing checks that state here; the tests do. Inside this method the name hides the
    // fixture's own add(), which gives a leg its addressing.
    auto add = [&](const std::string& state, const std::function<void(std::int64_t)>& reports) {
      std::int64_t id = *saved_leg()->id;
      reports(id);
      out[state].push_back(id);
    };
    add("up", [&](std::int64_t id) {
      report(id, *bonder_->id, {"state=up"});
      report(id, *aggregator_->id, {"state=up"});
    });
    // Only the bonder reports this leg, and its word alone makes the leg down.
    add("down", [&](std::int64_t id) {
      report(id, *bonder_->id, {"state=down", "state_updated=2026-12-24T10:00:00Z"});
    });
    add("not monitored", [](std::int64_t) {});
    // The flapping mark outranks the down state sent in the same report.
    add("flapping", [&](std::int64_t id) { report(id, *aggregator_->id, {"state=down", "flapping=flapping"}); });
    add("testing", [&](std::int64_t id) { report(id, *aggregator_->id, {"state=testing"}); });
    // A pending state counts as down, which gives the second down leg.
    add("down", [&](std::int64_t id) { report(id, *aggregator_->id, {"state=pending"}); });
    // "ssl up" from one node and "up" from the other still make the leg up overall.
    add("up", [&](std::int64_t id) {
      report(id, *bonder_->id, {"state=ssl up"});
      report(id, *aggregator_->id, {"state=up"});
    });
    return out;
  }
};

TEST_F(LegListTest, TheListTakesTheSameQueriesForOneLegAndForMany) {
  std::int64_t eth1 = stored_interface<zkcore::platform::EthernetInterface>(*bonder_->id, "eth1");
  saved_leg();
  // queries() is a running count, so the cost of a read is the difference across it. Nothing else
  // may touch the store between the two readings.
  std::int64_t before = queries();
  Json one = rows({.bond = *bond_->id});
  std::int64_t for_one = queries() - before;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at(0).at("text"), "Interface leg " + one.at(0).at("id").dump() + ", eth0");
  EXPECT_EQ(one.at(0).at("space"), *bond_->space.id());
  // A node that has not reported gives a null member, not a missing one; at() would throw if the
  // key were absent.
  EXPECT_TRUE(one.at(0).at("bonder_reported").is_null());

  // Even turns use eth1 and odd ones eth0, so the legs differ in interface and a lookup made per
  // interface or per leg would raise the count. With the leg saved earlier this makes 21.
  for (int i = 0; i < 20; ++i) saved_leg(i % 2 ? eth0_ : eth1);
  before = queries();
  // Sorting by id puts the first leg of the loop, on eth1, at index 1, which the text check below
  // needs.
  Json many = rows({.bond = *bond_->id, .sort = zkcore::app::LegSort::id});
  EXPECT_EQ(queries() - before, for_one);
  ASSERT_EQ(many.size(), 21u);
  EXPECT_EQ(many.at(1).at("text"), "Interface leg " + many.at(1).at("id").dump() + ", eth1");
  EXPECT_EQ(rows({.states = {"up"}}).size(), 0u);
}

// Following `next` from the first page to the last gives every leg once, in
// the order of the whole list, for every order; severity puts down first
// and up last; descending is ascending reversed.
TEST_F(LegListTest, PagesCoverEveryLegOnceInEachOrder) {
  std::map<std::string, std::vector<std::int64_t>> states = legs_in_states();
  // All seven legs share one bond, so sorting by bond leaves every leg tied. Pages can then cover
  // each leg once only if ties are broken in a fixed way, and descending mirrors ascending only if
  // the tie-break is reversed too.
  for (const char* sort : {"severity", "id", "bond", "type", "text", "reported"}) {
    // Declared outside the order loop, because the descending pass is compared with what the
    // ascending pass left here; "asc" must therefore run first.
    std::vector<std::int64_t> whole;
    for (const char* order : {"asc", "desc"}) {
      SCOPED_TRACE(std::string(sort) + " " + order);
      Json all = listed({{"sort", sort}, {"order", order}});
      ASSERT_EQ(all.size(), 7u);
      std::vector<std::int64_t> paged;
      std::string after;
      // Seven legs at three a page take three pages, of 3, 3 and 1. The bound of ten keeps a
      // cursor that never ends from hanging the test; the repeated legs then fail the comparison
      // below.
      for (int page = 0; page < 10; ++page) {
        zkcore::app::LegQuery query = zkcore::app::leg_query({{"sort", sort}, {"order", order}, {"limit", "3"}});
        // An empty cursor asks for the first page. Later rounds pass the one returned by the page
        // before, with sort, order and limit unchanged.
        query.after = after;
        Json got = Json::array();
        std::optional<std::string> next =
            zkcore::app::each_leg_row(*session_, query, [&got](const Json& row) { got.push_back(row); });
        EXPECT_LE(got.size(), 3u);
        for (std::int64_t id : ids(got)) paged.push_back(id);
        if (!next) break;
        after = *next;
      }
      EXPECT_EQ(paged, ids(all));
      if (std::string(order) == "asc") {
        whole = paged;
      } else {
        EXPECT_EQ(paged, std::vector<std::int64_t>(whole.rbegin(), whole.rend()));
      }
    }
  }
  // No parameters at all means severity order, ascending.
  Json by_severity = listed({});
  std::vector<std::string> seen;
  for (const Json& row : by_severity) seen.push_back(row.at("overall_state").get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"down", "down", "flapping", "not monitored", "testing", "up", "up"}));
  // The two down legs tie on severity, and the one saved first leads.
  EXPECT_EQ(by_severity.at(0).at("id"), states.at("down").at(0));
  EXPECT_THAT(by_severity.at(0).at("reason").get<std::string>(), HasSubstr("down state"));
  EXPECT_EQ(by_severity.at(0).at("type_name"), "Interface");
  EXPECT_FALSE(by_severity.at(0).at("last_reported").is_null());
  // Index 3 is the leg that is not monitored: without a report there is no time to show.
  EXPECT_TRUE(by_severity.at(3).at("last_reported").is_null());
}

TEST_F(LegListTest, FiltersSelectTheLegsTheyName) {
  std::map<std::string, std::vector<std::int64_t>> states = legs_in_states();
  add(test_support::AddressingKind::dhcp, states.at("testing").at(0));
  auto note = zkcore::app::find_leg(*session_, states.at("testing").at(0));
  note->note = "Rooftop Antenna";
  note->save();
  // Takes its argument by value, so the lists in states keep their order. The cases compare which
  // legs are selected, not how they are ordered, yet a duplicate row still shows.
  auto sorted = [](std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Every state but up is a problem, not monitored included, which makes five legs.
  std::vector<std::int64_t> problems;
  for (const auto& [state, legs] : states) {
    if (state != "up") problems.insert(problems.end(), legs.begin(), legs.end());
  }
  struct Case {
    zkcore::app::QueryParameters parameters;
    std::vector<std::int64_t> expected;
  };
  // Values of one parameter widen the selection, whether separated by commas or given as repeated
  // parameters, while different parameters narrow it: problems with "up,down" leaves the down
  // legs, and "ANTENNA" with down leaves none, as the note is on the testing leg. The search
  // ignores case and finds a leg by its id. A bond without legs gives an empty list, not an error.
  const std::vector<Case> cases = {
      {{{"state", "down"}}, states.at("down")},
      {{{"state", "down,testing"}}, sorted({states.at("down")[0], states.at("down")[1], states.at("testing")[0]})},
      {{{"state", "testing"}, {"state", "up"}},
       sorted({states.at("testing")[0], states.at("up")[0], states.at("up")[1]})},
      {{{"problems", "true"}}, sorted(problems)},
      {{{"problems", "true"}, {"state", "up,down"}}, states.at("down")},
      {{{"q", "rooftop"}}, states.at("testing")},
      {{{"q", "ANTENNA"}, {"state", "down"}}, {}},
      {{{"q", std::to_string(states.at("flapping")[0])}}, states.at("flapping")},
      {{{"bond", std::to_string(*bond_->id)}, {"state", "flapping"}}, states.at("flapping")},
      {{{"bond", std::to_string(*bond_->id + 1)}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Json(c.parameters).dump());
    std::vector<std::int64_t> got = ids(listed(c.parameters));
    EXPECT_EQ(sorted(got), sorted(c.expected));
  }
  // The bond's name is searched too.
  bond_->name = "Harbour Office";
  zkcore::platform::save_record(*bond_);
  EXPECT_EQ(listed({{"q", "harbour"}}).size(), 7u);
}

TEST_F(LegListTest, ABadParameterIsRefusedByName) {
  saved_leg();
  // The message must contain each of the parts, so the wording around them stays free to change.
  struct Case {
    zkcore::app::QueryParameters parameters;
    std::vector<std::string> message_parts;
  };
  // The trailing comma in "down," yields an empty second state, which is refused and not skipped.
  // 0 and 1001 lie just outside the accepted limits. "status" does not itself contain "state", so
  // that part must come from elsewhere in the message.
  const std::vector<Case> cases = {
      {{{"state", "dwn"}}, {"state \"dwn\" is not a state", "down, flapping, warn, not monitored, testing, up"}},
      {{{"state", "down,"}}, {"state \"\" is not a state"}},
      {{{"limit", "0"}}, {"limit must be from 1 to 1000"}},
      {{{"limit", "1001"}}, {"limit must be from 1 to 1000"}},
      {{{"limit", "ten"}}, {"limit \"ten\" is not an integer"}},
      {{{"bond", "x"}}, {"bond \"x\" is not an integer"}},
      {{{"problems", "maybe"}}, {"problems must be true or false"}},
      {{{"sort", "colour"}}, {"sort \"colour\"", "severity, id, bond, type, text or reported"}},
      {{{"order", "up"}}, {"order must be asc or desc"}},
      {{{"status", "down"}}, {"unknown parameter \"status\"", "state"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Json(c.parameters).dump());
    // Caught by hand because the message is examined. An exception of another type is not caught
    // here and fails the test.
    try {
      (void)zkcore::app::leg_query(c.parameters);
      ADD_FAILURE() << "accepted";
    } catch (const zkcore::app::InputError& e) {
      for (const std::string& part : c.message_parts) EXPECT_THAT(e.what(), HasSubstr(part));
    }
  }
  // A cursor is of one order, and of this list's form.
  std::string next = zkcore::app::each_leg_row(*session_, {.limit = 1}, [](const Json&) {}).value_or("");
  EXPECT_TRUE(next.empty());  // one leg: no next page
  saved_leg();
  // With two legs and one to a page a next page must exist; value() throws if it does not.
  next = zkcore::app::each_leg_row(*session_, {.limit = 1}, [](const Json&) {}).value();
  // The cursor was made for the default order. The first two queries use it with another sort and
  // another direction, the last two replace its text. These queries never pass through leg_query,
  // so the refusal comes from reading the list.
  for (const zkcore::app::LegQuery& query :
       {zkcore::app::LegQuery{.sort = zkcore::app::LegSort::id, .after = next},
        zkcore::app::LegQuery{.descending = true, .after = next}, zkcore::app::LegQuery{.after = "zz" + next},
        zkcore::app::LegQuery{.after = "5b5d"}}) {
    EXPECT_THROW(rows(query), zkcore::app::InputError) << query.after;
  }
  // The same cursor is accepted in its own order and gives the second leg, so the refusals above
  // come from the mismatch and not from the cursor.
  EXPECT_EQ(rows({.limit = 1, .after = next}).size(), 1u);
}

TEST_F(LegListTest, TheSummaryCountsEveryStateAndMarksABondWhollyDown) {
  std::map<std::string, std::vector<std::int64_t>> states = legs_in_states();
  Json summary = zkcore::app::leg_summary(*session_, {});
  EXPECT_EQ(summary.at("total"), 7);
  // An ordered_json object compares its members in order, so this fixes the sequence of the states
  // as well as the counts. A state without legs is present with 0.
  EXPECT_EQ(summary.at("counts"),
            Json::parse(R"({"down": 2, "flapping": 1, "warn": 0, "not monitored": 1, "testing": 1, "up": 2})"));
  ASSERT_EQ(summary.at("bonds").size(), 1u);
  EXPECT_EQ(summary.at("bonds").at(0).at("state"), "down");
  // The bond shows down because some of its legs are, but it is no outage while others are not:
  // here two of seven are down.
  EXPECT_EQ(summary.at("bonds").at(0).at("outage"), false);
  // The second argument asks for the summary's parameters. Outage is judged over the selected legs
  // only: with the filter both remaining legs are down, so the same bond now counts as an outage.
  Json down = zkcore::app::leg_summary(*session_, zkcore::app::leg_query({{"state", "down"}}, true));
  EXPECT_EQ(down.at("total"), 2);
  EXPECT_EQ(down.at("bonds").at(0).at("outage"), true);
  // A limit of 5 is valid for the list, but a summary has no pages and refuses the parameter.
  EXPECT_THROW((void)zkcore::app::leg_query({{"limit", "5"}}, true), zkcore::app::InputError);
}

// Each write of a leg or a report moves the counter on and names the leg;
// reading changes nothing; a deleted leg is named as changed.
TEST_F(LegListTest, TheChangeFeedNamesEachWrittenLeg) {
  EXPECT_EQ(zkcore::leg::current_change(*session_), 0);
  auto first = saved_leg();
  auto second = saved_leg();
  const std::int64_t saved = zkcore::leg::current_change(*session_);
  EXPECT_EQ(saved, 2);
  (void)rows(zkcore::app::LegQuery{});
  (void)zkcore::app::leg_summary(*session_, {});
  EXPECT_EQ(zkcore::leg::current_change(*session_), saved);
  // Asking from the current number gives no legs and the same number back, so a poller can pass
  // up_to on to its next call whether or not anything changed.
  zkcore::leg::ChangedLegs none = zkcore::leg::changed_since(*session_, saved, 10);
  EXPECT_TRUE(none.legs.empty());
  EXPECT_EQ(none.up_to, saved);

  report(*first->id, *bonder_->id, {"state=down"});
  zkcore::leg::ChangedLegs reported = zkcore::leg::changed_since(*session_, saved, 10);
  EXPECT_EQ(reported.legs, std::vector<std::int64_t>{*first->id});
  EXPECT_EQ(reported.up_to, saved + 1);
  EXPECT_FALSE(reported.more);
  // A row carries the number of its leg's change, on the same scale as up_to: the two saves made 1
  // and 2, the report 3.
  EXPECT_EQ(rows({.states = {"down"}}).at(0).at("change"), saved + 1);

  add(test_support::AddressingKind::dhcp, *second->id);
  second->note = "edited";
  second->save();
  // The starting number is exclusive: the first leg's report is change saved + 1 and so is left
  // out.
  EXPECT_EQ(zkcore::leg::changed_since(*session_, saved + 1, 10).legs, std::vector<std::int64_t>{*second->id});
  // Since the start: each leg once, the earliest change first.
  EXPECT_EQ(zkcore::leg::changed_since(*session_, 0, 10).legs, (std::vector<std::int64_t>{*first->id, *second->id}));
  // Copied before the removal, since the check afterwards needs the id of a leg that is gone.
  const std::int64_t removed = *second->id;
  second->remove();
  EXPECT_EQ(zkcore::leg::changed_since(*session_, saved + 2, 10).legs, std::vector<std::int64_t>{removed});
}

// A limit never splits the legs of one change: the rest of a change comes
// whole in the next answer, and a change larger than the limit comes whole.
TEST_F(LegListTest, TheChangeFeedGivesTheLegsOfOneChangeTogether) {
  std::vector<std::int64_t> legs;
  for (int i = 0; i < 5; ++i) legs.push_back(*saved_leg()->id);                                    // changes 1 to 5
  // One call records three legs under a single number, unlike the saves above, which took a number
  // each.
  session_->atomic([&] { zkcore::leg::record_changes(*session_, {legs[0], legs[1], legs[2]}); });  // 6
  // Changes 4 and 5 bring one leg each. The limit has room for a third, but change 6 has three
  // legs and would be cut, so the answer stops at 5 and says there is more.
  zkcore::leg::ChangedLegs first = zkcore::leg::changed_since(*session_, 3, 3);
  EXPECT_EQ(first.legs, (std::vector<std::int64_t>{legs[3], legs[4]}));
  EXPECT_EQ(first.up_to, 5);
  EXPECT_TRUE(first.more);
  // Continues from up_to. Change 6 alone exceeds the limit of 2 and still comes whole; otherwise a
  // poller could never get past it.
  zkcore::leg::ChangedLegs rest = zkcore::leg::changed_since(*session_, first.up_to, 2);
  EXPECT_EQ(rest.legs, (std::vector<std::int64_t>{legs[0], legs[1], legs[2]}));
  EXPECT_EQ(rest.up_to, 6);
  EXPECT_FALSE(rest.more);
  EXPECT_TRUE(zkcore::leg::changed_since(*session_, rest.up_to, 2).legs.empty());
}

// The service's index follows every write that changes what the lists and
// the metrics show, as a snapshot read afresh sees it: at once what the
// change feed names (reports, legs saved or deleted), and after it reads
// every leg again what the feed does not name (a bond's new aggregator,
// whose reports then count, and new name; an interface's new name; a bulk
// update, as a fixture's records are stored). Each step changes what a
// fresh read shows.
TEST_F(LegListTest, TheIndexSeesEveryWriteAFreshReadSees) {
  std::map<std::string, std::vector<std::int64_t>> states = legs_in_states();
  // One fixed time serves every view; ages worked out at different moments would make equal
  // snapshots compare unequal.
  const zkcore::platform::Timestamp now = host_->clock().now();
  // Turns a snapshot into comparable JSON. Reason, note and bond name are added to the sample
  // document because some steps change just those, and a change not visible here could not be
  // checked.
  auto view = [&now](const zkcore::app::LegSnapshot& snapshot) {
    Json out = Json::array();
    snapshot.each([&](const zkcore::app::LegFacts& leg) {
      Json row = zkcore::app::sample_document(leg, now);
      row["reason"] = leg.reason;
      row["note"] = leg.note;
      const zkcore::app::LegSnapshot::Bond* bond = snapshot.bond(leg.bond);
      row["bond_name"] = bond ? Json(bond->name) : Json(nullptr);
      out.push_back(std::move(row));
    });
    return out;
  };
  zkcore::app::LegIndex index;
  Json shown = view(*index.current(*session_));
  EXPECT_EQ(shown, view(*zkcore::app::read_snapshot(*session_)));
  // Stored ahead of the steps, so that the step which switches the bond to it changes the bond
  // alone.
  auto other_aggregator = stored<zkcore::platform::Aggregator>();
  // in_the_feed tells whether current() alone must pick the write up, or only after reread().
  struct Step {
    std::string name;
    bool in_the_feed;
    std::function<void()> write;
  };
  // The writes run later, in this order, and build on one another in the same store, so a step
  // added or moved must still change the view left by those before it.
  const std::vector<Step> steps = {
      {"a report", true, [&] { report(states.at("up").at(0), *bonder_->id, {"state=down"}); }},
      {"a new leg", true, [&] { saved_leg(); }},
      {"a leg deleted", true, [&] { zkcore::app::find_leg(*session_, states.at("testing").at(0))->remove(); }},
      {"a note", true,
       [&] {
         add(test_support::AddressingKind::dhcp, states.at("down").at(0));
         auto leg = zkcore::app::find_leg(*session_, states.at("down").at(0));
         leg->note = "Rooftop";
         leg->save();
       }},
      {"the bond's aggregator", false,
       [&] {
         bond_->current_aggregator.set_id(other_aggregator->id);
         zkcore::platform::save_record(*bond_);
       }},
      {"the bond's name", false,
       [&] {
         bond_->name = "Harbour Office";
         zkcore::platform::save_record(*bond_);
       }},
      {"the interface's name", false,
       [&] {
         auto interface = zkcore::platform::Interface::objects(*session_).get(eth0_);
         interface->ifname = "wan0";
         zkcore::platform::save_record(*interface);
       }},
      {"a bulk update", false,
       [&] {
         // Updates the rows through the query, without loading the leg and calling its save(),
         // which is why the feed does not name it.
         zkcore::leg::Leg::objects(*session_)
             .filter("pk", states.at("up").at(1))
             .update({{"note", std::string("Loaded")}});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.write();
    Json fresh = view(*zkcore::app::read_snapshot(*session_));
    ASSERT_NE(fresh, shown) << "the step changes nothing a fresh read shows";
    if (!step.in_the_feed) {
      // The index must still show the old view here. If a write of this kind came to be named in
      // the feed, this check would fail and the step's flag would have to change.
      EXPECT_EQ(view(*index.current(*session_)), shown) << "the feed names no change";
      index.reread(*session_);
    }
    EXPECT_EQ(view(*index.current(*session_)), fresh);
    shown = fresh;
  }
}

// A snapshot with changes applied keeps the legs in id order, shares the
// chunks no change falls in, drops a chunk left empty and splits one grown
// too large.
TEST(LegSnapshotTest, ChangesAreMergedIntoTheChunksTheyFallIn) {
  // Static because the facts hold only a pointer to it.
  static const zkcore::app::LegTypeNames kType{"interfaceleg", "Interface"};
  auto facts = [](std::int64_t id) { return zkcore::app::LegFacts{.leg = id, .type = &kType}; };
  auto chunk = [&](std::vector<std::int64_t> ids) {
    zkcore::app::LegSnapshot::Chunk out;
    for (std::int64_t id : ids) out.push_back(facts(id));
    return std::make_shared<const zkcore::app::LegSnapshot::Chunk>(std::move(out));
  };
  auto bonds = std::make_shared<const zkcore::app::LegSnapshot::Bonds>();
  const zkcore::app::LegSnapshot before(1, {chunk({10, 11, 12}), chunk({20, 21}), chunk({30, 31})}, bonds);
  auto ids = [](const zkcore::app::LegSnapshot& snapshot) {
    std::vector<std::int64_t> out;
    snapshot.each([&out](const zkcore::app::LegFacts& leg) { out.push_back(leg.leg); });
    return out;
  };
  // A value adds or replaces a leg, nullopt removes it. 5 lies before every chunk and joins the
  // first, giving 5, 10, 12; nothing falls in the second; the third loses 30 and 31 and takes 40,
  // which lies past the end.
  zkcore::app::LegSnapshot::Changes changes = {{5, facts(5)},      {11, std::nullopt}, {12, facts(12)},
                                               {30, std::nullopt}, {31, std::nullopt}, {40, facts(40)}};
  const zkcore::app::LegSnapshot after = before.with(changes, 2, bonds);
  EXPECT_EQ(ids(after), (std::vector<std::int64_t>{5, 10, 12, 20, 21, 40}));
  EXPECT_EQ(after.change(), 2);
  EXPECT_EQ(after.size(), 6u);
  ASSERT_EQ(after.chunks().size(), 3u);
  // Compares the shared pointers, not the contents: the second chunk must be the same object in
  // both snapshots.
  EXPECT_EQ(after.chunks()[1], before.chunks()[1]) << "an untouched chunk was copied";
  EXPECT_EQ(ids(before), (std::vector<std::int64_t>{10, 11, 12, 20, 21, 30, 31}))
      << "applying changes changed the snapshot itself";

  zkcore::app::LegSnapshot::Changes many;
  // All the new ids lie above 40, so they fall in the last chunk. Three times kLegsPerChunk
  // exceeds the twice allowed below, so that chunk has to be split.
  for (std::int64_t id = 100; id < 100 + 3 * static_cast<std::int64_t>(zkcore::app::kLegsPerChunk); ++id) {
    many.emplace(id, facts(id));
  }
  const zkcore::app::LegSnapshot grown = after.with(many, 3, bonds);
  EXPECT_EQ(grown.size(), 6 + many.size());
  std::vector<std::int64_t> grown_ids = ids(grown);
  EXPECT_TRUE(std::is_sorted(grown_ids.begin(), grown_ids.end()));
  for (const auto& piece : grown.chunks()) EXPECT_LE(piece->size(), 2 * zkcore::app::kLegsPerChunk);
  // Starting from no chunks, the removals of 11, 30 and 31 find nothing and are ignored, while the
  // three legs with facts are added.
  EXPECT_EQ(ids(zkcore::app::LegSnapshot(0, {}, bonds).with(changes, 1, bonds)),
            (std::vector<std::int64_t>{5, 12, 40}));
}

}  // namespace
