// legctl run as a user runs it: the real binary, on the test store, checked by
// exit status, stdout and stderr.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Outcome = test_support::LegctlOutcome;

class LegctlTest : public test_support::StoreTest {
 protected:
  // Runs legctl with `args` and the environment variables `env` ("NAME=value").
  Outcome legctl(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    return test_support::run_legctl(dir_.path(), {{std::move(args), env}}).front();
  }

  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

 private:
  test_support::TempDir dir_;
};

TEST_F(LegctlTest, MigrateCreatesTheSchemaThenIsUpToDate) {
  Outcome first = legctl({"--db", url(), "migrate"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, StartsWith("Schema version 0 -> 2\n"));

  // Global options after the command, and the store from the environment.
  Outcome again = legctl({"migrate", "--db", url()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Schema version 2: already up to date\n");
  Outcome from_env = legctl({"migrate", "--json"}, {"LEGCTL_DB=" + url()});
  EXPECT_EQ(from_env.status, 0) << from_env.err;
  EXPECT_EQ(Json::parse(from_env.out), Json::parse(R"({"previous_version": 2, "version": 2, "created_tables": []})"));
}

TEST_F(LegctlTest, StoreFromTheConfigurationFileAndTheExampleFixture) {
  const std::string config = write_file("legctl.toml", "DATABASE_URL = \"" + url() +
                                                           "\"\nSTORE_BUSY_TIMEOUT_MS = 5000\nLOCK_TIMEOUT_MS = 10000\n"
                                                           "LOG_LEVEL = \"info\"\nLOG_FORMAT = \"text\"\n");
  ASSERT_EQ(legctl({"--config", config, "migrate"}).status, 0);
  Outcome loaded = legctl({"loaddata", EXAMPLES_DIR "/surroundings.json"}, {"LEGCTL_CONFIG=" + config});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_THAT(loaded.out, StartsWith("Loaded "));
  Outcome dumped = legctl({"--config", config, "dumpdata", "zkcore.bond"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(Json::parse(dumped.out).at(0).at("model"), "zkcore.bond");
}

TEST_F(LegctlTest, ConfigurationFileWithASecretThatOthersMayReadIsWarnedOf) {
  const std::string config = write_file("legctl.toml", "DATABASE_URL = \"" + url() +
                                                           "\"\nSTORE_BUSY_TIMEOUT_MS = 5000\nLOCK_TIMEOUT_MS = 10000\n"
                                                           "LOG_LEVEL = \"info\"\nLOG_FORMAT = \"text\"\n"
                                                           "INFLUXDB_PASSWORD = \"s3cret-influx\"\n");
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  Outcome open = legctl({"--config", config, "migrate"});
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_THAT(open.err, HasSubstr(" WARNING platform.configuration: permissions 0644 for configuration file " + config +
                                  " are too open: it holds a secret (INFLUXDB_PASSWORD)"));
  EXPECT_THAT(open.err, Not(HasSubstr("s3cret")));

  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Outcome closed = legctl({"--config", config, "migrate"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.err, Not(HasSubstr("too open")));
}

TEST_F(LegctlTest, LoaddataAndDumpdataOfNoRecords) {
  ASSERT_EQ(legctl({"--db", url(), "migrate"}).status, 0);
  std::string empty = write_file("empty.json", "[]");

  Outcome loaded = legctl({"--db", url(), "loaddata", empty});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "Loaded 0 records from 1 file\n");
  Outcome loaded_json = legctl({"--db", url(), "--json", "loaddata", empty, empty});
  EXPECT_EQ(Json::parse(loaded_json.out), Json::parse(R"({"records": 0, "files": 2})"));

  Outcome dumped = legctl({"--db", url(), "dumpdata"});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.out, "[]\n");
}

// The examples loaded twice, as an operator reloads them: the second load
// replaces each record by its pk and leaves the store as it was.
TEST_F(LegctlTest, LoadingTheSameFixturesAgainReplacesTheirRecords) {
  ASSERT_EQ(legctl({"--db", url(), "migrate"}).status, 0);
  const std::vector<std::string> load = {"--db", url(), "loaddata", EXAMPLES_DIR "/surroundings.json",
                                         EXAMPLES_DIR "/interface_legs.json"};
  Outcome first = legctl(load);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string dumped = legctl({"--db", url(), "dumpdata"}).out;
  Outcome again = legctl(load);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(legctl({"--db", url(), "dumpdata"}).out, dumped);
}

TEST_F(LegctlTest, EveryCommandHasHelp) {
  for (const char* command : {"", "migrate", "loaddata", "dumpdata"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    Outcome help = legctl(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage:"));
    EXPECT_EQ(help.err, "");
  }
}

// Each failure as text and as the one JSON object of --json. An unknown model
// in a fixture is a fixture that cannot be loaded (status 1); an unknown model
// asked of dumpdata is not found (status 3).
TEST_F(LegctlTest, FailuresGiveTheirExitStatusAndMessage) {
  ASSERT_EQ(legctl({"--db", url(), "migrate"}).status, 0);  // a store the commands below can use
  const std::string unknown_model = write_file("unknown.json", R"([{"model": "nowhere.Thing", "fields": {}}])");
  const std::string config = write_file("legctl.toml", "DATABASE_ULR = 'sqlite:x'\n");
  const std::string secret_url = "postgresql://someone:s3cret-pw@127.0.0.1:1/none?connect_timeout=5";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus", "migrate"}, {}, 2, "usage", "unknown option '--bogus' for 'legctl migrate'"},
      {{"leg", "show"}, {}, 2, "usage", "'legctl leg show' needs ID (the leg's id)"},
      {{"leg", "list"}, {}, 4, "store", "does not exist; check the path, or run `legctl migrate` to create it"},
      {{"--config", config, "migrate"},
       {},
       2,
       "usage",
       config + " line 1: unknown setting DATABASE_ULR; did you mean DATABASE_URL?"},
      {{"loaddata"}, {"LEGCTL_DB=" + url()}, 2, "usage", "'legctl loaddata' needs FILE"},
      {{"loaddata", "/nonexistent.json"}, {"LEGCTL_DB=" + url()}, 2, "usage", "/nonexistent.json"},
      {{"loaddata", unknown_model},
       {"LEGCTL_DB=" + url()},
       1,
       "validation",
       unknown_model + ": record 0: unknown model \"nowhere.Thing\""},
      {{"dumpdata", "nowhere.Thing"}, {"LEGCTL_DB=" + url()}, 3, "not_found", "nowhere.Thing"},
      {{"--db", secret_url, "migrate"}, {}, 4, "store", "127.0.0.1"},
      {{"--db", "sqlite:/nonexistent/dir/store.sqlite3", "migrate"}, {}, 4, "store", "/nonexistent/dir"},
      {{"--db", "mysql://localhost/x", "migrate"}, {}, 4, "store", "unsupported store URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    Outcome text = legctl(c.args, c.env);
    EXPECT_EQ(text.status, c.status);
    EXPECT_THAT(text.err, StartsWith("legctl: error: "));
    EXPECT_THAT(text.err, HasSubstr(c.message));
    EXPECT_THAT(text.err, Not(HasSubstr("s3cret")));
    EXPECT_EQ(text.out, "");

    std::vector<std::string> json_args = c.args;
    json_args.insert(json_args.begin(), "--json");
    Outcome json = legctl(json_args, c.env);
    EXPECT_EQ(json.status, c.status);
    Json error = Json::parse(json.err, nullptr, false);
    ASSERT_TRUE(error.is_object()) << json.err;
    EXPECT_EQ(json.err.back(), '\n');
    EXPECT_EQ(json.err.find('\n'), json.err.size() - 1) << "more than one line";
    EXPECT_EQ(error.size(), 3u);
    EXPECT_EQ(error.value("error", ""), c.kind);
    EXPECT_THAT(error.value("message", ""), HasSubstr(c.message));
    EXPECT_TRUE(error["fields"].is_object());
    EXPECT_THAT(json.err, Not(HasSubstr("s3cret")));
  }
}

}  // namespace
