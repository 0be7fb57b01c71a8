// leg list's filters and order and leg summary's answer and exit status, as
// an operator or a monitoring script runs them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/legctl_store_test.h"

namespace {

using test_support::LegctlOutcome;
using ::testing::HasSubstr;

class LegListCommandsTest : public test_support::LegctlStoreTest {
 protected:
  void SetUp() override {
    LegctlStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LegctlOutcome reported = legctl({"status", "report", "bonder", "10", "state=down"});
    ASSERT_EQ(reported.status, 0) << reported.err;
  }

  std::vector<std::int64_t> listed(std::vector<std::string> args) {
    args.insert(args.begin(), {"leg", "list"});
    std::vector<std::int64_t> ids;
    for (const Json& row : json(args)) ids.push_back(row.at("id").get<std::int64_t>());
    return ids;
  }
};

TEST_F(LegListCommandsTest, TheListSelectsAndOrdersAsAsked) {
  using Ids = std::vector<std::int64_t>;
  EXPECT_EQ(listed({"--state", "down"}), Ids{10});
  EXPECT_EQ(listed({"--state", "up,testing"}), Ids{});
  EXPECT_EQ(listed({"--state", "not monitored", "down"}), (Ids{10, 11}));
  EXPECT_EQ(listed({"--problems"}), (Ids{10, 11}));
  EXPECT_EQ(listed({"--problems", "--bond", "2"}), Ids{11});
  EXPECT_EQ(listed({"--search", "11"}), Ids{11});
  EXPECT_EQ(listed({"--sort", "severity", "--order", "desc"}), (Ids{11, 10}));
  EXPECT_EQ(listed({"--sort", "id", "--order", "desc", "--limit", "1"}), Ids{11});
  LegctlOutcome text = legctl({"leg", "list", "--problems"});
  EXPECT_THAT(text.out, testing::ContainsRegex("^ID +TYPE +BOND +LINK_MODE +TUNNEL_PORT +OVERALL_STATE +TEXT\n"
                                               "10 +interfaceleg +1 +active +6000 +down +Interface leg 10, eth0\n"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"--state", "dwn"}, "--state \"dwn\" is not a state; the states are down, flapping, warn, not monitored"},
           {{"--sort", "colour"}, "--sort \"colour\" is not an order"},
           {{"--order", "sideways"}, "--order must be asc or desc"},
       }) {
    std::vector<std::string> args = {"leg", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_THAT(json_error(args, 2).at("message").get<std::string>(), HasSubstr(c.message));
  }
}

// The summary exits 8 while a selected leg is down, so that a script can
// ask "is anything down?", and 0 otherwise; it shows the worst legs and why.
TEST_F(LegListCommandsTest, TheSummaryCountsAndExitsEightWhileALegIsDown) {
  LegctlOutcome text = legctl({"leg", "summary"});
  EXPECT_EQ(text.status, 8) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Legs: 2 (1 down, 0 flapping, 0 warn, 1 not monitored, 0 testing, 0 up)"));
  EXPECT_THAT(text.out, testing::ContainsRegex("\n  10 +down +Interface leg 10, eth0 +a node reports a down state"));

  LegctlOutcome document = legctl({"--json", "leg", "summary", "--worst", "1"});
  EXPECT_EQ(document.status, 8) << document.err;
  Json summary = Json::parse(document.out);
  EXPECT_EQ(summary.at("total"), 2);
  EXPECT_EQ(summary.at("worst").size(), 1u);
  EXPECT_EQ(summary.at("worst").at(0).at("id"), 10);
  ASSERT_EQ(summary.at("bonds").size(), 2u);
  EXPECT_EQ(summary.at("bonds").at(0).at("id"), 1);
  EXPECT_EQ(summary.at("bonds").at(0).at("outage"), true);

  LegctlOutcome other_bond = legctl({"leg", "summary", "--bond", "2"});
  EXPECT_EQ(other_bond.status, 0) << other_bond.err;
  EXPECT_EQ(legctl({"leg", "summary", "--state", "dwn"}).status, 2);
}

}  // namespace
