// Where legctl's settings come from, through the real binary: the defaults
// and the default store when nothing is set up, the configuration file's
// search order and its relative paths, unknown keys, the precedence of
// options, LEGCTL_ variables, the file and the defaults, and `legctl config`.
// Every run has a home and XDG folders of the test's own (see
// legctl_runner.h), so no file of the user's is read or written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "zkcore_leg/platform/services/known_settings.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kSystemFile = "/etc/legctl/legctl.toml";

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class SettingsTest : public ::testing::Test {
 protected:
  LegctlOutcome legctl(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return test_support::run_legctl(dir_.path(), {{std::move(args), std::move(env)}}).front();
  }

  // The document of `legctl --json config`, which must succeed.
  Json config(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.end(), {"--json", "config"});
    LegctlOutcome outcome = legctl(std::move(args), std::move(env));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return Json::parse(outcome.out, nullptr, false);
  }

  static Json setting(const Json& document, const std::string& name) {
    for (const Json& entry : document.value("settings", Json::array())) {
      if (entry.value("name", "") == name) return entry;
    }
    return nullptr;
  }

  // Writes `text` to `path` under the test's folder (folders made as needed)
  // and returns the full path.
  std::string write(const fs::path& path, const std::string& text) {
    const fs::path full = dir_.path() / path;
    fs::create_directories(full.parent_path());
    std::ofstream(full) << text;
    fs::permissions(full, fs::perms::owner_read | fs::perms::owner_write);
    return full.string();
  }

  fs::path dir() const { return dir_.path(); }
  // The home of every run, as legctl_runner gives it.
  fs::path home() const { return dir_.path() / "home"; }

 private:
  test_support::TempDir dir_;
};

// The README's tour on a fresh machine: no file, no variable, the default
// store in the user's data folder, which only `migrate` creates, owner-only.
TEST_F(SettingsTest, WorksWithNoFileAndNoVariable) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    fs::path data;  // the data folder legctl should use, under the test's folder
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", {"XDG_DATA_HOME=" + (dir() / "xdg-data").string()}, "xdg-data"},
      {"no XDG_DATA_HOME", {"XDG_DATA_HOME="}, "home/.local/share"},
      {"a relative XDG_DATA_HOME, which is ignored", {"XDG_DATA_HOME=xdg-data"}, "home/.local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home());
    const fs::path folder = dir() / c.data / "legctl";
    const fs::path store = folder / "legctl.sqlite3";

    LegctlOutcome before = legctl({"leg", "list"}, c.env);
    EXPECT_EQ(before.status, 4);
    EXPECT_EQ(before.err, "legctl: error: the SQLite store '" + store.string() +
                              "' does not exist; check the path, or run `legctl migrate` to create it\n");
    EXPECT_FALSE(fs::exists(dir() / c.data)) << "only migrate makes the store's folder";

    LegctlOutcome migrated = legctl({"migrate"}, c.env);
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    for (fs::path made = folder; made != dir(); made = made.parent_path()) {
      EXPECT_EQ(mode_of(made), 0700u) << made;
    }
    EXPECT_EQ(mode_of(store), 0600u);

    // In the order a shell lists examples/*.json.
    LegctlOutcome loaded =
        legctl({"loaddata", EXAMPLES_DIR "/interface_legs.json", EXAMPLES_DIR "/surroundings.json"}, c.env);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    LegctlOutcome created = legctl({"--json", "leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"}, c.env);
    ASSERT_EQ(created.status, 0) << created.err;
    Json leg = Json::parse(created.out);
    EXPECT_EQ(leg["bandwidth_adaptation_warn"], 80);
    EXPECT_EQ(leg["packet_loss_removal_threshold"], 20.0);
    LegctlOutcome listed = legctl({"--json", "leg", "list"}, c.env);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(Json::parse(listed.out).size(), 4u);
    EXPECT_EQ(setting(config({}, c.env), "DATABASE_URL")["value"], "sqlite:" + store.string());
  }
}

// --config, then LEGCTL_CONFIG, then the user's configuration folder, then
// /etc/legctl/legctl.toml; each file here sets its own TUNNEL_PORT_START.
TEST_F(SettingsTest, ConfigurationFileIsFoundInTheUsualPlaces) {
  const std::string option = write("option.toml", "TUNNEL_PORT_START = 1001\n");
  const std::string variable = write("variable.toml", "TUNNEL_PORT_START = 1002\n");
  const std::string xdg = write("xdg/legctl/legctl.toml", "TUNNEL_PORT_START = 1003\n");
  const std::string dot_config = write("home/.config/legctl/legctl.toml", "TUNNEL_PORT_START = 1004\n");
  const std::string xdg_config_home = "XDG_CONFIG_HOME=" + (dir() / "xdg").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string file;
    int port;
  };
  const Case cases[] = {
      {"--config first", {"--config", option}, {"LEGCTL_CONFIG=" + variable, xdg_config_home}, option, 1001},
      {"then LEGCTL_CONFIG", {}, {"LEGCTL_CONFIG=" + variable, xdg_config_home}, variable, 1002},
      {"then XDG_CONFIG_HOME", {}, {xdg_config_home}, xdg, 1003},
      {"then ~/.config", {}, {"XDG_CONFIG_HOME="}, dot_config, 1004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json document = config(c.args, c.env);
    EXPECT_EQ(document["file"], c.file);
    Json port = setting(document, "TUNNEL_PORT_START");
    EXPECT_EQ(port["value"], c.port);
    EXPECT_EQ(port["origin"], Json({{"place", "file"}, {"path", c.file}, {"line", 1}}));
  }

  LegctlOutcome missing = legctl({"config"}, {"LEGCTL_CONFIG=" + (dir() / "nowhere.toml").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("nowhere.toml"));

  if (fs::exists(kSystemFile)) GTEST_SKIP() << "this machine has " << kSystemFile;
  const std::string empty_config = "XDG_CONFIG_HOME=" + (dir() / "empty").string();
  Json none = config({}, {empty_config});
  EXPECT_EQ(none["file"], nullptr);
  EXPECT_EQ(setting(none, "TUNNEL_PORT_START")["origin"], Json({{"place", "default"}}));
  LegctlOutcome text = legctl({"config"}, {empty_config});
  EXPECT_THAT(text.out, StartsWith("Configuration file: none (looked for " + (dir() / "empty").string() +
                                   "/legctl/legctl.toml and /etc/legctl/legctl.toml)\n"));
}

// A relative SQLite path in a file is relative to the file's folder, whatever
// the working directory; one given in a variable or an option is taken as
// given.
TEST_F(SettingsTest, RelativeStorePathIsRelativeToTheFilesFolder) {
  struct Case {
    const char* what;
    std::string in_file;
    std::vector<std::string> env;
    std::string url;
  };
  const std::string conf = (dir() / "conf").string();
  const Case cases[] = {
      {"beside the file", "sqlite:legs.sqlite3", {}, "sqlite:" + conf + "/legs.sqlite3"},
      {"above it", "sqlite:../data/legs.sqlite3", {}, "sqlite:" + dir().string() + "/data/legs.sqlite3"},
      {"absolute", "sqlite:/srv/legs.sqlite3", {}, "sqlite:/srv/legs.sqlite3"},
      {"in memory", "sqlite::memory:", {}, "sqlite::memory:"},
      {"a variable, as given",
       "sqlite:legs.sqlite3",
       {"LEGCTL_DATABASE_URL=sqlite:here.sqlite3"},
       "sqlite:here.sqlite3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("conf/legctl.toml", "DATABASE_URL = '" + c.in_file + "'\n");
    EXPECT_EQ(setting(config({"--config", file}, c.env), "DATABASE_URL")["value"], c.url);
  }

  const std::string file = write("conf/legctl.toml", "DATABASE_URL = 'sqlite:legs.sqlite3'\n");
  ASSERT_EQ(legctl({"--config", file, "migrate"}).status, 0);
  EXPECT_TRUE(fs::exists(dir() / "conf" / "legs.sqlite3"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "legs.sqlite3"));
  EXPECT_EQ(setting(config({"--config", EXAMPLES_DIR "/legctl.toml"}), "DATABASE_URL")["value"],
            "sqlite:" EXAMPLES_DIR "/legctl.sqlite3");
}

TEST_F(SettingsTest, UnknownKeyIsNamedWithTheClosestKnownOne) {
  struct Case {
    std::string text;
    std::string message;  // after "FILE line "
  };
  const Case cases[] = {
      {"LOG_LEVL = 'debug'\n", "1: unknown setting LOG_LEVL; did you mean LOG_LEVEL?"},
      {"log_format = 'json'\n", "1: unknown setting log_format; did you mean LOG_FORMAT?"},
      {"LOG_LEVEL = 'debug'\nTUNEL_PORT_START = 6000\nCOLOUR = 'red'\n",
       "2: unknown setting TUNEL_PORT_START; did you mean TUNNEL_PORT_START?"},
      {"COLOUR = 'red'\n", "1: unknown setting COLOUR; the settings are DATABASE_URL, INFLUXDB_URL, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = write("legctl.toml", c.text);
    for (const char* command : {"config", "migrate"}) {
      LegctlOutcome outcome = legctl({"--config", file, command});
      EXPECT_EQ(outcome.status, 2);
      EXPECT_THAT(outcome.err, StartsWith("legctl: error: " + file + " line " + c.message));
    }
  }
}

// Options, then LEGCTL_ variables, then the file, then the defaults; bare
// names that other programs set are not read.
TEST_F(SettingsTest, EachSettingComesFromTheFirstPlaceThatSetsIt) {
  const std::string file = write("legctl.toml", "DATABASE_URL = 'sqlite:/file.sqlite3'\nLOG_LEVEL = 'warning'\n");
  const Json in_file_1 = {{"place", "file"}, {"path", file}, {"line", 1}};
  const Json in_file_2 = {{"place", "file"}, {"path", file}, {"line", 2}};
  auto variable = [](const char* name) { return Json({{"place", "variable"}, {"name", name}}); };
  struct Case {
    const char* what;
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    Json value;
    Json origin;
  };
  const Case cases[] = {
      {"the file", "DATABASE_URL", {}, {}, "sqlite:/file.sqlite3", in_file_1},
      {"a bare DATABASE_URL is not read",
       "DATABASE_URL",
       {},
       {"DATABASE_URL=sqlite:/other.sqlite3"},
       "sqlite:/file.sqlite3",
       in_file_1},
      {"LEGCTL_DATABASE_URL beats the file",
       "DATABASE_URL",
       {},
       {"LEGCTL_DATABASE_URL=sqlite:/variable.sqlite3"},
       "sqlite:/variable.sqlite3",
       variable("LEGCTL_DATABASE_URL")},
      {"LEGCTL_DB, its older name",
       "DATABASE_URL",
       {},
       {"LEGCTL_DB=sqlite:/older.sqlite3"},
       "sqlite:/older.sqlite3",
       variable("LEGCTL_DB")},
      {"LEGCTL_DATABASE_URL beats LEGCTL_DB",
       "DATABASE_URL",
       {},
       {"LEGCTL_DB=sqlite:/older.sqlite3", "LEGCTL_DATABASE_URL=sqlite:/variable.sqlite3"},
       "sqlite:/variable.sqlite3",
       variable("LEGCTL_DATABASE_URL")},
      {"--db beats the variables",
       "DATABASE_URL",
       {"--db", "sqlite:/option.sqlite3"},
       {"LEGCTL_DB=sqlite:/older.sqlite3", "LEGCTL_DATABASE_URL=sqlite:/variable.sqlite3"},
       "sqlite:/option.sqlite3",
       Json({{"place", "option"}, {"name", "--db"}})},
      {"a bare LOG_LEVEL is not read", "LOG_LEVEL", {}, {"LOG_LEVEL=debug"}, "warning", in_file_2},
      {"LEGCTL_LOG_LEVEL beats the file",
       "LOG_LEVEL",
       {},
       {"LEGCTL_LOG_LEVEL=error"},
       "error",
       variable("LEGCTL_LOG_LEVEL")},
      {"the default", "TUNNEL_PORT_START", {}, {"TUNNEL_PORT_START=6000"}, 5000, Json({{"place", "default"}})},
      {"LEGCTL_TUNNEL_PORT_START beats the default",
       "TUNNEL_PORT_START",
       {},
       {"LEGCTL_TUNNEL_PORT_START=6000"},
       6000,
       variable("LEGCTL_TUNNEL_PORT_START")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Json entry = setting(config(args, c.env), c.name);
    EXPECT_EQ(entry["value"], c.value);
    EXPECT_EQ(entry["origin"], c.origin);
  }
}

// The fault this order mends: another program's DATABASE_URL sent `leg list`
// to that program's store, past an explicit --config.
TEST_F(SettingsTest, CommandsUseTheStoreOfTheFirstPlaceThatNamesOne) {
  const std::string ours = (dir() / "ours.sqlite3").string();
  const std::string theirs = (dir() / "theirs.sqlite3").string();  // never created
  ASSERT_EQ(legctl({"--db", "sqlite:" + ours, "migrate"}).status, 0);
  const std::string file = write("legctl.toml", "DATABASE_URL = 'sqlite:ours.sqlite3'\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string store;
  };
  const Case cases[] = {
      {"the file, past a bare DATABASE_URL", {"--config", file}, {"DATABASE_URL=sqlite:" + theirs}, ours},
      {"LEGCTL_DATABASE_URL, past the file", {"--config", file}, {"LEGCTL_DATABASE_URL=sqlite:" + theirs}, theirs},
      {"--db, past LEGCTL_DATABASE_URL",
       {"--config", file, "--db", "sqlite:" + ours},
       {"LEGCTL_DATABASE_URL=sqlite:" + theirs},
       ours},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"leg", "list"});
    LegctlOutcome outcome = legctl(args, c.env);
    if (c.store == ours) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    } else {
      EXPECT_EQ(outcome.status, 4);
      EXPECT_THAT(outcome.err, HasSubstr("'" + theirs + "' does not exist"));
    }
  }
}

TEST_F(SettingsTest, ConfigShowsEachSettingsOriginWithSecretsMasked) {
  const std::string file = write("legctl.toml",
                                 "DATABASE_URL = 'postgresql://leg:s3cret-store@db.example/legs'\n"
                                 "INFLUXDB_USERNAME = 'reader'\n"
                                 "INFLUXDB_PASSWORD = 's3cret-influx'\n");
  const std::vector<std::string> env = {"LEGCTL_INFLUXDB_URL=http://127.0.0.1:1", "LEGCTL_LOG_FORMAT=json"};
  LegctlOutcome text = legctl({"--config", file, "config"}, env);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, StartsWith("Configuration file: " + file + "\nNAME "));
  for (const std::string& line : std::vector<std::string>{
           "DATABASE_URL +postgresql://leg:\\*\\*\\*@db.example/legs +file " + file + ":1\n",
           "INFLUXDB_URL +http://127.0.0.1:1 +variable LEGCTL_INFLUXDB_URL\n",
           "INFLUXDB_USERNAME +reader +file " + file + ":2\n",
           "INFLUXDB_PASSWORD +\\*\\*\\* +file " + file + ":3\n",
           "TUNNEL_PORT_START +5000 +default\n",
           "LOG_FORMAT +json +variable LEGCTL_LOG_FORMAT\n",
       }) {
    EXPECT_THAT(text.out, ::testing::ContainsRegex("\n" + line)) << line;
  }

  LegctlOutcome json = legctl({"--config", file, "--db", "sqlite:/option.sqlite3", "--json", "config"},
                              {"LEGCTL_INFLUXDB_PASSWORD=s3cret-variable"});
  ASSERT_EQ(json.status, 0) << json.err;
  Json document = Json::parse(json.out);
  std::vector<std::string> names;
  for (const Json& entry : document["settings"]) names.push_back(entry["name"]);
  std::vector<std::string> known;
  for (const zkcore::platform::SettingDefinition& entry : zkcore::platform::kKnownSettings)
    known.emplace_back(entry.name);
  EXPECT_EQ(names, known);
  EXPECT_EQ(setting(document, "DATABASE_URL")["origin"], Json({{"place", "option"}, {"name", "--db"}}));
  Json password = setting(document, "INFLUXDB_PASSWORD");
  EXPECT_EQ(password["value"], "***");
  EXPECT_EQ(password["origin"], Json({{"place", "variable"}, {"name", "LEGCTL_INFLUXDB_PASSWORD"}}));
  EXPECT_EQ(password["help"], "its password");
  // An empty secret is shown as empty: nothing is hidden, and the operator
  // sees that none is set.
  EXPECT_EQ(setting(config({}), "INFLUXDB_PASSWORD")["value"], "");

  for (const LegctlOutcome* outcome : {&text, &json}) {
    EXPECT_THAT(outcome->out + outcome->err, Not(HasSubstr("s3cret")));
  }
}

// A setting given but invalid is an error naming it and its place, for
// `config` as for every command.
TEST_F(SettingsTest, InvalidSettingIsAnErrorNamingIt) {
  const std::string loud = write("loud.toml", "LOG_LEVEL = 'loud'\n");
  const std::string workers = write("workers.toml", "SERVE_PORT = 8080\nSERVE_WORKERS = 2000\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{},
       {"LEGCTL_TUNNEL_PORT_START=abc"},
       "setting TUNNEL_PORT_START in the environment variable LEGCTL_TUNNEL_PORT_START is the text \"abc\", not an "
       "integer"},
      {{"--config", loud}, {}, "setting LOG_LEVEL (file " + loud + ":1) is not valid: unknown log level \"loud\""},
      {{},
       {"LEGCTL_STORE_BUSY_TIMEOUT_MS=-1"},
       "setting STORE_BUSY_TIMEOUT_MS in the environment variable LEGCTL_STORE_BUSY_TIMEOUT_MS is -1: it must be "
       "from 0 to 2147483647"},
      {{},
       {"LEGCTL_INFLUXDB_TIMEOUT_MS=0"},
       "setting INFLUXDB_TIMEOUT_MS in the environment variable LEGCTL_INFLUXDB_TIMEOUT_MS is 0: it must be from 1 "
       "to 2147483647"},
      {{},
       {"LEGCTL_SERVE_PORT=99999"},
       "setting SERVE_PORT in the environment variable LEGCTL_SERVE_PORT is 99999: it must be from 0 to 65535"},
      {{"--config", workers}, {}, "setting SERVE_WORKERS in " + workers + " line 2 is 2000: it must be from 0 to 1024"},
      {{},
       {"LEGCTL_PACKET_LOSS_REMOVAL_THRESHOLD=99.5"},
       "setting PACKET_LOSS_REMOVAL_THRESHOLD in the environment variable LEGCTL_PACKET_LOSS_REMOVAL_THRESHOLD is "
       "99.5: it must be from 0 to 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (const char* command : {"config", "migrate"}) {
      std::vector<std::string> args = c.args;
      args.push_back(command);
      LegctlOutcome outcome = legctl(args, c.env);
      EXPECT_EQ(outcome.status, 2);
      EXPECT_THAT(outcome.err, StartsWith("legctl: error: " + c.message));
    }
  }
}

}  // namespace
