#pragma once
// A fixture for running the real legctl binary on a migrated test store,
// with the example configuration, loaded with the example surroundings and
// a few records of its own:
//   leg 10  an interface leg of bond 1 (encrypted tunnel, MTU detection) on
//           eth0, with DHCP addressing 1 and a tuning run that admin submitted
//   leg 11  an interface leg of bond 2 (no tunnel security, no capabilities)
//           on eth0, without any addressing
//   users   1 "admin" (from the example surroundings)

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace test_support {

class LegctlStoreTest : public StoreTest {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LegctlOutcome migrated = legctl({"migrate"});
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    LegctlOutcome loaded = legctl({"loaddata", EXAMPLES_DIR "/surroundings.json", write_file("own.json", kOwnRecords)});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
  }

  // legctl with `args` after the example configuration and the test store,
  // the environment variables `env` ("NAME=value", after LOG_LEVEL=warning,
  // so that log lines do not mix with the errors the tests read) and
  // `input` on its standard input.
  LegctlOutcome legctl(std::vector<std::string> args, std::vector<std::string> env = {},
                       std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url()});
    env.insert(env.begin(), "LEGCTL_LOG_LEVEL=warning");
    return run_legctl(dir_.path(), {{std::move(args), std::move(env), std::move(input)}}).front();
  }

  // The one JSON document of a command that succeeds (with --json).
  Json json(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.push_back("--json");
    LegctlOutcome outcome = legctl(std::move(args), std::move(env));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return Json::parse(outcome.out, nullptr, false);
  }

  // The JSON error of a command that fails (with --json), after checking
  // that it exits with `status`.
  Json json_error(std::vector<std::string> args, int status, std::vector<std::string> env = {}) {
    args.push_back("--json");
    LegctlOutcome outcome = legctl(std::move(args), std::move(env));
    EXPECT_EQ(outcome.status, status) << outcome.err;
    return Json::parse(outcome.err, nullptr, false);
  }

  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  static constexpr const char* kOwnRecords = R"([
    {"model": "zkcore.bond", "pk": 2, "fields": {"name": "bond-2", "space": 1, "bonder": 1,
     "current_aggregator": 2, "tunnel_security": "none", "capabilities": []}},
    {"model": "zkcore.interfaceleg", "pk": 10, "fields": {
      "bond": 1, "interface": 1, "tunnel_port": 6000, "down_speed": 100.0, "up_speed": 10.0}},
    {"model": "zkcore.dhcpaddressing", "pk": 1, "fields": {"leg": 10}},
    {"model": "zkcore.interfaceleg", "pk": 11, "fields": {"bond": 2, "interface": 1, "tunnel_port": 6001}},
    {"model": "zkspeedtest.legtunerfacade", "pk": 1, "fields": {
      "leg": 10, "state_string": "running", "status": "Measuring upload", "submitted_by": 1}}
  ])";

  TempDir dir_;
};

}  // namespace test_support
