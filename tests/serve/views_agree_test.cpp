// Every view of the legs' state says what `leg explain` says, on each
// example fixture that holds legs: the service's list (its state and reason,
// which the page shows), `leg list`, both summaries' counts, `leg summary`'s
// worst legs and the metrics' per-state totals. The legs are taken through
// rounds of reports, each round giving each leg another pair of reports, so
// that every leg meets every rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/legctl_runner.h"
#include "serve/http_client.h"
#include "serve/serve_fixture.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "zkcore_leg/app/state_severity.h"

namespace {

using Json = nlohmann::ordered_json;
using serve_test::request;

const std::filesystem::path kExamples = EXAMPLES_DIR;
const std::string kConfig = EXAMPLES_DIR "/legctl.toml";
constexpr int kLegsDown = 8;  // `leg summary`'s exit status when a leg is down

// A pair of reports, the aggregator's and the bonder's. Each sets every
// field a rule reads, so that a round's reports replace all of the last's.
struct ReportPair {
  Json aggregator;
  Json bonder;
};

// The rate is updated after the tunnels started (the example bond's
// times), so it counts: 1, far below any leg's speed, makes the speed bad
// where bandwidth adaptation is on; 0 is no rate (the speed is taken as met).
Json report(const char* state, const char* flapping = "healthy", double adjusted_tx_rate = 0) {
  return {{"state", state},
          {"flapping", flapping},
          {"adjusted_tx_rate", adjusted_tx_rate},
          {"adjusted_tx_rate_updated", "2026-12-24T10:00:00Z"}};
}

const std::vector<ReportPair> kReportPairs = {
    {report("up"), report("up")},
    {report("up", "healthy", 1), report("up", "healthy", 1)},  // up but slow
    {report("up", "flapping"), report("down")},                // flapping wins over down
    {report("down"), report("ssl up")},
    {report("ssl init"), report("up")},  // the encrypted tunnel being set up
    {report("testing"), report("unknown")},
    {report("unknown"), report("unknown")},  // inactive
};

Json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// Each bond of `documents` by id: {aggregator, bonder}.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> bond_nodes(const std::vector<Json>& documents) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> out;
  for (const Json& document : documents) {
    for (const Json& entry : document) {
      if (entry.at("model") != "zkcore.bond") continue;
      const Json& fields = entry.at("fields");
      out[entry.at("pk").get<std::int64_t>()] = {fields.at("current_aggregator").get<std::int64_t>(),
                                                 fields.at("bonder").get<std::int64_t>()};
    }
  }
  return out;
}

// One example fixture over the surroundings, on a store of its own, with
// `legctl serve` on it.
class FixtureUnderTest {
 public:
  FixtureUnderTest(const std::filesystem::path& fixture, const std::filesystem::path& dir) : dir_(dir) {
    EXPECT_EQ(legctl({"migrate"}).status, 0);
    auto loaded = legctl({"loaddata", (kExamples / "surroundings.json").string(), fixture.string()});
    EXPECT_EQ(loaded.status, 0) << fixture << ": " << loaded.err;
    auto created = legctl({"--json", "token", "create", "--scope", "write"});
    EXPECT_EQ(created.status, 0) << created.err;
    token_ = Json::parse(created.out).at("token").get<std::string>();
    server_ =
        std::make_unique<serve_test::Server>(store_.url(), dir, std::vector<std::pair<std::string, std::string>>{});
  }

  test_support::LegctlOutcome legctl(std::vector<std::string> args) { return legctl_all({std::move(args)}).front(); }

  // Runs them all at once.
  std::vector<test_support::LegctlOutcome> legctl_all(std::vector<std::vector<std::string>> runs) {
    std::vector<test_support::LegctlRun> full;
    for (auto& args : runs) {
      args.insert(args.begin(), {"--config", kConfig, "--db", store_.url()});
      full.push_back({std::move(args)});
    }
    return test_support::run_legctl(dir_, full);
  }

  // The service's answer, parsed; a failure when it is not a 200.
  Json get(const std::string& target) {
    serve_test::Answer answer = request(server_->port(), "GET", target, token_);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer.status == 200 ? answer.json() : Json();
  }

  std::string metrics() { return request(server_->port(), "GET", "/metrics", token_).body; }

  void post_reports(std::int64_t reporter, const Json& reports) {
    serve_test::Answer answer =
        request(server_->port(), "POST", "/v1/reports", token_, serve_test::report_batch(reports, reporter));
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.json().at("stored"), reports.size()) << answer.body;
  }

 private:
  test_support::TestStore store_;
  std::filesystem::path dir_;
  std::string token_;
  std::unique_ptr<serve_test::Server> server_;
};

// Checks every view against `leg explain` on the legs as they are; returns
// the states explained.
std::set<std::string> check_views(FixtureUnderTest& fixture, const std::vector<std::int64_t>& legs) {
  std::vector<std::vector<std::string>> runs = {{"--json", "leg", "list"},
                                                {"--json", "leg", "summary", "--worst", "1000"}};
  for (std::int64_t leg : legs) runs.push_back({"--json", "leg", "explain", std::to_string(leg)});
  std::vector<test_support::LegctlOutcome> outcomes = fixture.legctl_all(runs);
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.status == 0 || outcome.status == kLegsDown) << outcome.err;

  std::map<std::int64_t, Json> explained;  // {state, rule}
  std::map<std::string, std::int64_t> tally;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    SCOPED_TRACE("leg " + std::to_string(legs[i]));
    Json overall = Json::parse(outcomes[2 + i].out).at("overall_state");
    EXPECT_EQ(fixture.get("/v1/legs/" + std::to_string(legs[i]) + "/explanation").at("overall_state"), overall);
    explained[legs[i]] = overall;
    ++tally[overall.at("state").get<std::string>()];
  }

  const Json served = fixture.get("/v1/legs?limit=1000");
  EXPECT_EQ(served.at("legs").size(), legs.size());
  for (const Json& row : served.at("legs")) {
    SCOPED_TRACE("the service's row of leg " + row.at("id").dump());
    const Json& overall = explained.at(row.at("id").get<std::int64_t>());
    EXPECT_EQ(row.at("overall_state"), overall.at("state"));
    EXPECT_EQ(row.at("reason"), overall.at("rule"));
  }
  Json listed = Json::parse(outcomes[0].out);
  EXPECT_EQ(listed.size(), legs.size());
  for (const Json& row : listed) {
    EXPECT_EQ(row.at("overall_state"), explained.at(row.at("id").get<std::int64_t>()).at("state"))
        << "leg list's leg " << row.at("id");
  }

  Json summary = Json::parse(outcomes[1].out);
  Json served_counts = fixture.get("/v1/legs/summary").at("counts");
  std::string metrics = fixture.metrics();
  for (std::string_view name : zkcore::app::kStatesBySeverity) {
    std::string state(name);
    SCOPED_TRACE("the count of " + state);
    EXPECT_EQ(summary.at("counts").at(state), tally[state]);
    EXPECT_EQ(served_counts.at(state), tally[state]);
    EXPECT_EQ(std::max(0.0, serve_test::metric(metrics, "zkcore_legs{state=\"" + state + "\"}")),
              static_cast<double>(tally[state]));
  }
  EXPECT_EQ(outcomes[1].status, tally["down"] > 0 ? kLegsDown : 0);
  EXPECT_EQ(summary.at("worst").size(), legs.size() - static_cast<std::size_t>(tally["up"]));
  for (const Json& worst : summary.at("worst")) {
    SCOPED_TRACE("leg summary's worst leg " + worst.at("id").dump());
    const Json& overall = explained.at(worst.at("id").get<std::int64_t>());
    EXPECT_EQ(worst.at("overall_state"), overall.at("state"));
    EXPECT_EQ(worst.at("reason"), overall.at("rule"));
  }

  std::set<std::string> states;
  for (const auto& [state, count] : tally) states.insert(state);
  return states;
}

// The base's own store goes unused: it decides whether the test runs (the
// store named by LEGCTL_TEST_STORE is there) and each fixture gets one of
// its own.
class ViewsAgreeTest : public test_support::StoreTest {
 protected:
  test_support::TempDir dir_;
};

TEST_F(ViewsAgreeTest, EveryViewOfALegsStateSaysWhatLegExplainSaysOnEachExampleFixture) {
  std::vector<std::filesystem::path> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    if (entry.path().extension() == ".json" && entry.path().filename() != "surroundings.json") {
      fixtures.push_back(entry.path());
    }
  }
  std::sort(fixtures.begin(), fixtures.end());
  std::size_t with_legs = 0;
  for (const auto& path : fixtures) {
    SCOPED_TRACE(path.filename().string());
    std::filesystem::path dir = dir_.path() / path.stem();
    std::filesystem::create_directories(dir);
    FixtureUnderTest fixture(path, dir);
    if (HasFailure()) return;
    std::vector<std::int64_t> legs;
    std::map<std::int64_t, std::int64_t> bond_of;
    const Json listed = fixture.get("/v1/legs?limit=1000&sort=id");
    for (const Json& row : listed.at("legs")) {
      legs.push_back(row.at("id").get<std::int64_t>());
      bond_of[legs.back()] = row.at("bond").get<std::int64_t>();
    }
    if (legs.empty()) continue;
    ++with_legs;
    auto nodes = bond_nodes({read_json(kExamples / "surroundings.json"), read_json(path)});

    std::set<std::string> seen = check_views(fixture, legs);  // as loaded: no reports
    for (std::size_t round = 0; round < kReportPairs.size(); ++round) {
      std::map<std::int64_t, Json> batches;  // by reporter
      for (std::size_t i = 0; i < legs.size(); ++i) {
        const ReportPair& pair = kReportPairs[(round + i) % kReportPairs.size()];
        const auto& [aggregator, bonder] = nodes.at(bond_of.at(legs[i]));
        Json aggregator_report = pair.aggregator, bonder_report = pair.bonder;
        aggregator_report["leg"] = legs[i];
        bonder_report["leg"] = legs[i];
        batches[aggregator].push_back(aggregator_report);
        batches[bonder].push_back(bonder_report);
      }
      for (const auto& [reporter, reports] : batches) fixture.post_reports(reporter, reports);
      SCOPED_TRACE("round " + std::to_string(round));
      std::set<std::string> states = check_views(fixture, legs);
      seen.insert(states.begin(), states.end());
    }
    // The rounds met every state, so no view was compared on one state only.
    for (std::string_view state : zkcore::app::kStatesBySeverity) {
      EXPECT_TRUE(seen.count(std::string(state))) << state << " never explained";
    }
  }
  EXPECT_GT(with_legs, 0u) << "no example fixture holds legs";
}

}  // namespace
