// legctl metrics through the real binary: beside the state set, what a
// dashboard graphs to see why a leg is "warn", in valid exposition format,
// and a help whose example writes the file atomically where Debian's node
// exporter reads it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "legctl_store_test.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;

class MetricsTest : public test_support::LegctlStoreTest {
 protected:
  void report(const std::string& reporter, const std::string& leg, std::vector<std::string> values) {
    values.insert(values.begin(), {"status", "report", reporter, leg});
    LegctlOutcome outcome = legctl(values);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
};

// The sample lines of an exposition, by their series (name and labels).
std::map<std::string, std::string> samples_of(const std::string& exposition) {
  std::map<std::string, std::string> out;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST_F(MetricsTest, ADashboardCanGraphWhyALegIsWarn) {
  const std::string leg = std::to_string(
      json({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "bandwidth_adaptation=true",
            "down_speed=100", "up_speed=10", "bandwidth_adaptation_warn=80", "bandwidth_adaptation_limit=50"})
          .value("id", 0));
  report("aggregator", leg, {"state=up", "state_updated=now", "adjusted_tx_rate=70", "adjusted_tx_rate_updated=now"});
  report("bonder", leg, {"state=up", "adjusted_tx_rate=9", "adjusted_tx_rate_updated=now"});

  LegctlOutcome metrics = legctl({"metrics"});
  ASSERT_EQ(metrics.status, 0) << metrics.err;
  std::map<std::string, std::string> samples = samples_of(metrics.out);
  const std::string of = "{leg=\"" + leg + "\",";
  const std::map<std::string, std::string> expected = {
      {"zkcore_leg_state{leg=\"" + leg + "\",bond=\"1\",type=\"mobilebroadbandleg\",state=\"warn\"}", "1"},
      {"zkcore_leg_info{leg=\"" + leg + "\",bond=\"1\",type=\"mobilebroadbandleg\",text=\"Mobile Broadband leg " + leg +
           "\"}",
       "1"},
      {"zkcore_leg_info{leg=\"10\",bond=\"1\",type=\"interfaceleg\",text=\"Interface leg 10, eth0\"}", "1"},
      {"zkcore_leg_adjusted_tx_rate" + of + "node=\"aggregator\"}", "70.0"},
      {"zkcore_leg_adjusted_tx_rate" + of + "node=\"bonder\"}", "9.0"},
      {"zkcore_leg_recent_speed" + of + "node=\"aggregator\"}", "1"},
      {"zkcore_leg_recent_speed" + of + "node=\"bonder\"}", "1"},
      {"zkcore_leg_speed_ratio" + of + "direction=\"down\"}", "0.7"},
      {"zkcore_leg_speed_ratio" + of + "direction=\"up\"}", "0.9"},
      {"zkcore_leg_speed_cutoff" + of + "cutoff=\"warn\"}", "0.8"},
      {"zkcore_leg_speed_cutoff" + of + "cutoff=\"limit\"}", "0.5"},
  };
  for (const auto& [series, value] : expected) EXPECT_EQ(samples[series], value) << series;
  for (const char* node : {"aggregator", "bonder"}) {
    const std::string age = samples["zkcore_leg_report_age_seconds" + of + "node=\"" + node + "\"}"];
    ASSERT_FALSE(age.empty()) << node;
    EXPECT_LE(std::stoll(age), 60) << node;
    EXPECT_GE(std::stoll(age), 0) << node;
  }
  // Leg 10 has no reports and compares no speed: it has no such samples.
  for (const char* family : {"zkcore_leg_report_age_seconds", "zkcore_leg_adjusted_tx_rate", "zkcore_leg_recent_speed",
                             "zkcore_leg_speed_ratio", "zkcore_leg_speed_cutoff"}) {
    EXPECT_THAT(metrics.out, Not(HasSubstr(std::string(family) + "{leg=\"10\",")));
  }

  // Valid exposition: each family is announced once, as a gauge, before its
  // samples, which come together.
  std::istringstream lines(metrics.out);
  std::set<std::string> announced;
  std::set<std::string> finished;
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    std::smatch match;
    if (std::regex_match(line, match, std::regex("# TYPE (\\w+) gauge"))) {
      EXPECT_TRUE(announced.insert(match[1]).second);
      if (!current.empty()) finished.insert(current);
      current = match[1];
    } else if (line.starts_with("# HELP ")) {
      EXPECT_FALSE(announced.contains(line.substr(7, line.find(' ', 7) - 7)));
    } else {
      ASSERT_TRUE(std::regex_match(line, match, std::regex("(\\w+)\\{[^}]*\\} [-0-9.e+]+")));
      EXPECT_EQ(match[1], current);
    }
  }
  EXPECT_EQ(announced.size(), 8u);  // the seven per-leg families and zkcore_legs

  Json listed = json({"metrics"});
  ASSERT_TRUE(listed.is_array());
  auto entry_of = [&](const std::string& id) {
    for (const Json& entry : listed) {
      if (entry["leg"].dump() == id) return entry;
    }
    return Json();
  };
  const Json entry = entry_of(leg);
  EXPECT_EQ(entry["text"], "Mobile Broadband leg " + leg);
  EXPECT_EQ(entry["overall_state"], "warn");
  EXPECT_EQ(entry["reports"]["bonder"]["adjusted_tx_rate"], 9.0);
  EXPECT_EQ(entry["reports"]["aggregator"]["recent_speed"], true);
  EXPECT_EQ(entry["speed"], Json::parse(R"({"down_ratio": 0.7, "up_ratio": 0.9, "warn_cutoff": 0.8,
                                            "limit_cutoff": 0.5})"));
  EXPECT_EQ(entry_of("10")["reports"], Json::parse(R"({"bonder": null, "aggregator": null})"));
  EXPECT_EQ(entry_of("10")["speed"], nullptr);
}

// A label value keeps a quote, a backslash and a line break of the leg's text
// as the format escapes them.
TEST_F(MetricsTest, TheTextLabelIsEscaped) {
  ASSERT_EQ(legctl({"loaddata", write_file("odd.json", R"([
    {"model": "zkcore.ethernetinterface", "pk": 9, "fields": {"node": 1, "ifname": "we\"ird\\\nname",
     "mac": "02:00:00:00:01:09", "mtu": 1500, "mode": "auto", "bridge": null}},
    {"model": "zkcore.interfaceleg", "pk": 20, "fields": {"bond": 1, "interface": 9, "tunnel_port": 6020}}])")})
                .status,
            0);
  EXPECT_THAT(legctl({"metrics"}).out,
              HasSubstr("\nzkcore_leg_info{leg=\"20\",bond=\"1\",type=\"interfaceleg\",text=\"Interface leg 20, "
                        "we\\\"ird\\\\\\nname\"} 1\n"));
}

// The help's example writes a temporary file beside its target in Debian's
// textfile directory and renames it there, so the collector never reads a
// half-written file.
TEST_F(MetricsTest, TheHelpsExampleRenamesWithinTheTextfileDirectory) {
  LegctlOutcome help = legctl({"metrics", "--help"});
  ASSERT_EQ(help.status, 0);
  std::smatch example;
  ASSERT_TRUE(std::regex_search(help.out, example, std::regex("\n  legctl metrics > (\\S+) && mv (\\S+) (\\S+)\n")))
      << help.out;
  const std::filesystem::path written = example[1].str(), moved = example[2].str(), target = example[3].str();
  EXPECT_EQ(written, moved);
  EXPECT_EQ(written.parent_path(), target.parent_path());
  EXPECT_EQ(target.parent_path(), "/var/lib/prometheus/node-exporter");
  EXPECT_EQ(target.extension(), ".prom");
  EXPECT_NE(written.extension(), ".prom") << "the collector would read the temporary file";
}

}  // namespace
