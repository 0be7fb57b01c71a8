// leg history and leg health through the real binary when the time-series
// database cannot be read: the answer is unknown (exit 6, kind
// "tsdb_unavailable"), never an empty history or a healthy leg; what does not
// come from the database is still shown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "legctl_store_test.h"
#include "support/test_influx.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::AllOf;
using ::testing::HasSubstr;

class UnreadableTimeSeriesTest : public test_support::LegctlStoreTest {};

// The JSON object on the last line of `err` (log lines come before it).
Json last_json_line(const std::string& err) {
  std::size_t start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
  return Json::parse(err.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
}

TEST_F(UnreadableTimeSeriesTest, HistoryAndHealthSayTheAnswerIsUnknown) {
  test_support::SilentServer silent;
  test_support::CannedServer failing(
      test_support::http_response("500 Internal Server Error", R"({"error": "engine is broken"})"));
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* reason;  // the failed query's text, as far as it is fixed
  };
  const Case cases[] = {
      {"none configured",
       {"LEGCTL_INFLUXDB_URL="},
       "no time-series database configured (the setting INFLUXDB_URL is empty)"},
      {"nothing listening", {"LEGCTL_INFLUXDB_URL=" + test_support::closed_port_url()}, "InfluxDB query failed: "},
      {"never answers",
       {"LEGCTL_INFLUXDB_URL=" + silent.url(), "LEGCTL_INFLUXDB_TIMEOUT_MS=300"},
       "InfluxDB query timed out"},
      {"answers with an error", {"LEGCTL_INFLUXDB_URL=" + failing.url()}, "engine is broken"},
  };
  const std::string svg = (dir() / "history.svg").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegctlOutcome history = legctl({"--json", "leg", "history", "10", "--start", "0", "--svg", svg}, c.env);
    EXPECT_EQ(history.status, 6) << history.err;
    EXPECT_EQ(history.out, "");
    EXPECT_FALSE(std::filesystem::exists(svg)) << "a timeline of an unknown history was drawn";
    Json error = last_json_line(history.err);
    EXPECT_EQ(error["error"], "tsdb_unavailable");
    EXPECT_EQ(error["leg"], 10);
    EXPECT_THAT(error.value("message", ""),
                AllOf(HasSubstr("the state history of Interface leg 10, eth0 is unknown: the time-series database "
                                "could not be read ("),
                      HasSubstr(c.reason)));

    // Health: the tuning is known, the packet reordering is not.
    LegctlOutcome health = legctl({"--json", "leg", "health", "10"}, c.env);
    EXPECT_EQ(health.status, 6) << health.err;
    Json document = Json::parse(health.out, nullptr, false);
    EXPECT_EQ(document["severe_packet_reordering"], nullptr);
    EXPECT_EQ(document["latest_tuning"]["id"], 1);
    EXPECT_EQ(document["latest_tuning"]["state_string"], "running");
    EXPECT_EQ(document["active_tuner_status"], "Measuring upload");
    error = last_json_line(health.err);
    EXPECT_EQ(error["error"], "tsdb_unavailable");
    EXPECT_THAT(
        error.value("message", ""),
        AllOf(HasSubstr("the severe packet reordering of Interface leg 10, eth0 is unknown"), HasSubstr(c.reason)));
    // The library's warning is still logged.
    EXPECT_THAT(health.err, HasSubstr("Error retrieving link_dtls_discarded_packets for leg 10 from InfluxDB"));
  }

  const std::vector<std::string> unreachable = {"LEGCTL_INFLUXDB_URL=" + test_support::closed_port_url()};
  LegctlOutcome text = legctl({"leg", "health", "10"}, unreachable);
  EXPECT_EQ(text.status, 6);
  EXPECT_THAT(text.out, HasSubstr("\n  severe_packet_reordering  unknown\n"));
  EXPECT_THAT(text.err, HasSubstr("legctl: error: the severe packet reordering of Interface leg 10, eth0 is unknown: "
                                  "the time-series database could not be read (InfluxDB query failed: "));
  LegctlOutcome history = legctl({"leg", "history", "10", "--start", "0"}, unreachable);
  EXPECT_EQ(history.status, 6);
  EXPECT_EQ(history.out, "");
  EXPECT_THAT(history.err, HasSubstr("legctl: error: the state history of Interface leg 10, eth0 is unknown"));
  EXPECT_THAT(legctl({"--help"}).out, HasSubstr("6 the time-series database could not be read"));
}

// A leg of a bond without an encrypted tunnel reads nothing from the
// database, so its packet reordering is known to be absent whatever the
// database's state.
TEST_F(UnreadableTimeSeriesTest, AnUnencryptedTunnelIsHealthyWithoutTheDatabase) {
  Json health = json({"leg", "health", "11"}, {"LEGCTL_INFLUXDB_URL=" + test_support::closed_port_url()});
  EXPECT_EQ(health["severe_packet_reordering"], false);
  EXPECT_EQ(health["latest_tuning"], nullptr);
}

// A database that can be read and holds no points answers: no reordering,
// exit 0.
TEST_F(UnreadableTimeSeriesTest, AReadableDatabaseWithoutPointsAnswers) {
  const std::string influx = test_support::influx_url_or_skip();
  if (influx.empty()) return;
  EXPECT_EQ(json({"leg", "health", "10"}, {"LEGCTL_INFLUXDB_URL=" + influx})["severe_packet_reordering"], false);
}

}  // namespace
