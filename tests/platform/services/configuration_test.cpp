// The host configuration: where each read looks, in which order, the kinds it
// accepts, the messages of missing, unknown and wrong entries, where files
// are looked for, and the shipped example.

#include "zkcore_leg/platform/services/configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zkcore_leg/platform/services/known_settings.h"
#include "zkcore_leg/platform/services/logging.h"

namespace {

using zkcore::platform::Configuration;
using zkcore::platform::ConfigurationError;
using zkcore::platform::ConfigurationValue;

// Sets (or unsets) an environment variable for one scope, and puts back what
// was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

enum class Kind { integer, floating, text, boolean };

ConfigurationValue read(const Configuration& configuration, Kind kind, std::string_view name) {
  switch (kind) {
    case Kind::integer:
      return configuration.get_int(name);
    case Kind::floating:
      return configuration.get_double(name);
    case Kind::text:
      return configuration.get_string(name);
    case Kind::boolean:
      return configuration.get_bool(name);
  }
  return {};
}

constexpr const char* kFile = "/etc/legctl.toml";

TEST(ConfigurationTest, ReadsFindTheEntryOrSayWhyNot) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // no value: no configuration file
    const char* entry;
    std::optional<std::string> env;
    std::optional<ConfigurationValue> override_value;
    Kind kind;
    ConfigurationValue value;  // when no error is expected
    std::string error;
  };
  const Case cases[] = {
      {"file integer", "TUNNEL_PORT_START = 5000", "TUNNEL_PORT_START", {}, {}, Kind::integer, 5000, ""},
      {"file text", "LOG_FORMAT = 'json'", "LOG_FORMAT", {}, {}, Kind::text, "json", ""},
      {"relative store path in a file",
       "DATABASE_URL = 'sqlite:a.db'",
       "DATABASE_URL",
       {},
       {},
       Kind::text,
       "sqlite:/etc/a.db",
       ""},
      {"relative store path in the environment",
       "DATABASE_URL = 'sqlite:a.db'",
       "DATABASE_URL",
       "sqlite:b.db",
       {},
       Kind::text,
       "sqlite:b.db",
       ""},
      {"in-memory store in a file",
       "DATABASE_URL = 'sqlite::memory:'",
       "DATABASE_URL",
       {},
       {},
       Kind::text,
       "sqlite::memory:",
       ""},
      {"known entry set nowhere", "LOG_FORMAT = 'json'", "TUNNEL_PORT_START", {}, {}, Kind::integer, 5000, ""},
      {"known entry, no file", {}, "LOG_LEVEL", {}, {}, Kind::text, "warning", ""},
      {"boolean set in this process", {}, "FLAG", {}, true, Kind::boolean, true, ""},
      {"environment over file", "TUNNEL_PORT_START = 5000", "TUNNEL_PORT_START", "6000", {}, Kind::integer, 6000, ""},
      {"empty environment text", "INFLUXDB_USERNAME = 'admin'", "INFLUXDB_USERNAME", "", {}, Kind::text, "", ""},
      {"environment only", {}, "PACKET_LOSS_REMOVAL_THRESHOLD", "2.5e1", {}, Kind::floating, 25.0, ""},
      {"environment boolean", {}, "FLAG", "0", {}, Kind::boolean, false, ""},
      {"override over environment and file", "TUNNEL_PORT_START = 5000", "TUNNEL_PORT_START", "6000",
       std::int64_t{7000}, Kind::integer, 7000, ""},
      {"integer read as float",
       "PACKET_LOSS_REMOVAL_THRESHOLD = 20",
       "PACKET_LOSS_REMOVAL_THRESHOLD",
       {},
       {},
       Kind::floating,
       20.0,
       ""},
      {"whole float read as integer",
       "TUNNEL_PORT_START = 5000.0",
       "TUNNEL_PORT_START",
       {},
       {},
       Kind::integer,
       5000,
       ""},
      {"unlisted entry missing, with a file",
       "TUNNEL_PORT_START = 1",
       "UNLISTED_ENTRY",
       {},
       {},
       Kind::integer,
       {},
       "setting UNLISTED_ENTRY is not set (looked in /etc/legctl.toml and the environment variable "
       "LEGCTL_UNLISTED_ENTRY)"},
      {"unlisted entry missing, no file",
       {},
       "UNLISTED_ENTRY",
       {},
       {},
       Kind::integer,
       {},
       "setting UNLISTED_ENTRY is not set (looked in the environment variable LEGCTL_UNLISTED_ENTRY; no "
       "configuration file was given)"},
      {"text in file read as integer",
       "LOG_LEVEL = 'info'\nTUNNEL_PORT_START = '5000'",
       "TUNNEL_PORT_START",
       {},
       {},
       Kind::integer,
       {},
       "setting TUNNEL_PORT_START in /etc/legctl.toml line 2 is the text \"5000\", not an integer"},
      {"float with a fraction read as integer",
       "TUNNEL_PORT_START = 5000.5",
       "TUNNEL_PORT_START",
       {},
       {},
       Kind::integer,
       {},
       "setting TUNNEL_PORT_START in /etc/legctl.toml line 1 is the float 5000.5, not an integer"},
      {"integer in file read as text",
       "LOG_LEVEL = 3",
       "LOG_LEVEL",
       {},
       {},
       Kind::text,
       {},
       "setting LOG_LEVEL in /etc/legctl.toml line 1 is the integer 3, not a text"},
      {"environment text read as integer",
       "TUNNEL_PORT_START = 5000",
       "TUNNEL_PORT_START",
       "12x",
       {},
       Kind::integer,
       {},
       "setting TUNNEL_PORT_START in the environment variable LEGCTL_TUNNEL_PORT_START is the text \"12x\", not "
       "an integer"},
      {"environment fraction read as integer",
       {},
       "TUNNEL_PORT_START",
       "50.5",
       {},
       Kind::integer,
       {},
       "setting TUNNEL_PORT_START in the environment variable LEGCTL_TUNNEL_PORT_START is the text \"50.5\", not "
       "an integer"},
      {"environment nan read as float",
       {},
       "PACKET_LOSS_REMOVAL_THRESHOLD",
       "nan",
       {},
       Kind::floating,
       {},
       "setting PACKET_LOSS_REMOVAL_THRESHOLD in the environment variable LEGCTL_PACKET_LOSS_REMOVAL_THRESHOLD is "
       "the text \"nan\", not a finite number"},
      {"environment word read as boolean",
       {},
       "FLAG",
       "yes",
       {},
       Kind::boolean,
       {},
       "setting FLAG in the environment variable LEGCTL_FLAG is the text \"yes\", not a boolean"},
      {"override of the wrong kind",
       "TUNNEL_PORT_START = 5000",
       "TUNNEL_PORT_START",
       {},
       "abc",
       Kind::integer,
       {},
       "setting TUNNEL_PORT_START set in this process is the text \"abc\", not an integer"},
      {"secret of the wrong kind in file",
       "INFLUXDB_PASSWORD = 123456",
       "INFLUXDB_PASSWORD",
       {},
       {},
       Kind::text,
       {},
       "setting INFLUXDB_PASSWORD in /etc/legctl.toml line 1 is an integer, not a text"},
      {"secret of the wrong kind in environment",
       {},
       "API_TOKEN",
       "hunter2",
       {},
       Kind::integer,
       {},
       "setting API_TOKEN in the environment variable LEGCTL_API_TOKEN is a text, not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env(std::string("LEGCTL_") + c.entry, c.env);
    Configuration configuration = c.file ? Configuration::parse(*c.file, kFile) : Configuration::load(std::nullopt);
    if (c.override_value) configuration.set(c.entry, *c.override_value);

    const bool missing = c.error.find("is not set") != std::string::npos;
    EXPECT_EQ(configuration.has(c.entry), !missing);
    if (c.error.empty()) {
      EXPECT_EQ(read(configuration, c.kind, c.entry), c.value);
    } else {
      try {
        read(configuration, c.kind, c.entry);
        ADD_FAILURE() << "no error";
      } catch (const ConfigurationError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
}

TEST(ConfigurationTest, EachReadSeesTheEnvironmentOfThatMoment) {
  Configuration configuration = Configuration::parse("TUNNEL_PORT_START = 5000", kFile);
  {
    ScopedEnv env("LEGCTL_TUNNEL_PORT_START", std::nullopt);
    // Another program's variable of the bare name is not ours.
    ScopedEnv unprefixed("TUNNEL_PORT_START", "7000");
    EXPECT_EQ(configuration.get_int("TUNNEL_PORT_START"), 5000);
    {
      ScopedEnv changed("LEGCTL_TUNNEL_PORT_START", "6000");
      EXPECT_EQ(configuration.get_int("TUNNEL_PORT_START"), 6000);
    }
    EXPECT_EQ(configuration.get_int("TUNNEL_PORT_START"), 5000);
  }
  EXPECT_EQ(configuration.describe_source(), kFile);
  EXPECT_EQ(Configuration::load(std::nullopt).describe_source(), "the environment");
}

// Fills in the path of the case's file where "@FILE@" stands.
std::string with_path(std::string text, const std::string& path) {
  const std::string marker = "@FILE@";
  return text.replace(text.find(marker), marker.size(), path);
}

TEST(ConfigurationTest, UnusableFilesNameTheFileAndWhatIsWrong) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // no value: the file does not exist
    std::string error;
  };
  const Case cases[] = {
      {"bad syntax", "A = 1\nB = 2\nC = = 3\n",
       "cannot parse configuration file @FILE@, line 3: Error while parsing value: could not determine value type"},
      {"a key defined twice", "A = 1\nA = 2\n",
       "cannot parse configuration file @FILE@, line 2: Error while parsing key-value pair: cannot redefine existing "
       "integer 'A'"},
      {"a table", "LOG_LEVEL = 'info'\n\n[influxdb]\nurl = 'x'\n",
       "setting influxdb in @FILE@ line 3 is a table; entries are top-level keys with a text, integer, float or "
       "boolean value"},
      {"an array", "PORTS = [1, 2]\n",
       "setting PORTS in @FILE@ line 1 is an array; entries are top-level keys with a text, integer, float or boolean "
       "value"},
      {"a missing file", {}, "cannot read configuration file @FILE@: No such file or directory"},
      {"an unknown key, the first by line", "LOG_LEVEL = 'info'\nTUNEL_PORT_START = 1\nCOLOR = 'blue'\n",
       "@FILE@ line 2: unknown setting TUNEL_PORT_START; did you mean TUNNEL_PORT_START?"},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path path = dir.path() / "legctl.toml";
    std::filesystem::remove(path);
    if (c.text) std::ofstream(path) << *c.text;
    try {
      Configuration::load(path);
      ADD_FAILURE() << "no error";
    } catch (const ConfigurationError& e) {
      EXPECT_EQ(e.what(), with_path(c.error, path.string()));
    }
  }
}

// As ssh and libpq judge key and password files: any access by the group or
// others is too open for a file that holds a secret.
TEST(ConfigurationTest, SecretInAFileOthersMayAccessIsWarnedOf) {
  struct Case {
    const char* text;
    std::filesystem::perms mode;
    const char* secrets;  // the entries the warning names; none: no warning
  };
  using std::filesystem::perms;
  const perms world = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const perms owner = perms::owner_read | perms::owner_write;
  const Case cases[] = {
      {"INFLUXDB_PASSWORD = 'pa55'\n", world, "INFLUXDB_PASSWORD"},
      {"INFLUXDB_PASSWORD = 'pa55'\n", owner, nullptr},
      {"INFLUXDB_PASSWORD = 'pa55'\n", owner | perms::group_read, "INFLUXDB_PASSWORD"},
      {"INFLUXDB_PASSWORD = 'pa55'\n", owner | perms::others_write, "INFLUXDB_PASSWORD"},
      {"INFLUXDB_PASSWORD = ''\nINFLUXDB_USERNAME = 'operator'\n", world, nullptr},
      {"DATABASE_URL = 'postgresql://leg:pa55@db.example/legs'\n", world, "DATABASE_URL"},
      {"DATABASE_URL = 'postgresql://db.example/legs?user=leg&password=pa55'\n", world, "DATABASE_URL"},
      {"DATABASE_URL = 'postgresql://leg@db.example/legs'\n", world, nullptr},
      {"DATABASE_URL = 'sqlite:/var/lib/legctl/store.sqlite3'\n", perms::all, nullptr},
      {"INFLUXDB_PASSWORD = 'abc'\nDATABASE_URL = 'postgresql://leg:pa55@db.example/legs'\n",
       owner | perms::group_write, "DATABASE_URL, INFLUXDB_PASSWORD"},
  };
  test_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "legctl.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(path) << c.text;
    std::filesystem::permissions(path, c.mode);
    const std::vector<std::string> warnings = Configuration::load(path).warnings();
    if (!c.secrets) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(warnings, std::vector<std::string>{"permissions " + std::string(mode) + " for configuration file " +
                                                 path.string() + " are too open: it holds a secret (" + c.secrets +
                                                 ") and has group or world access; permissions should be u=rw "
                                                 "(0600) or less"});
  }
  EXPECT_TRUE(Configuration::parse("INFLUXDB_PASSWORD = 'pa55'\n", kFile).warnings().empty());
}

// The example is the commented form of the built-in defaults: it sets every
// known entry, and each to its default (its store path relative to its own
// folder, as the default's is to the data folder).
TEST(ConfigurationTest, ShippedExampleSetsEveryEntryToItsDefault) {
  std::vector<std::unique_ptr<ScopedEnv>> only_the_file;
  for (const zkcore::platform::SettingDefinition& setting : zkcore::platform::kKnownSettings) {
    only_the_file.push_back(std::make_unique<ScopedEnv>("LEGCTL_" + std::string(setting.name), std::nullopt));
  }
  const Configuration example = Configuration::load(LEGCTL_EXAMPLE_CONFIG);
  const Configuration defaults = Configuration::load(std::nullopt);
  const std::string folder = std::filesystem::path(LEGCTL_EXAMPLE_CONFIG).parent_path().string();
  for (const zkcore::platform::SettingDefinition& setting : zkcore::platform::kKnownSettings) {
    SCOPED_TRACE(setting.name);
    EXPECT_EQ(example.origin(setting.name).place, zkcore::platform::SettingOrigin::Place::file);
    switch (setting.kind) {
      case zkcore::platform::SettingKind::integer:
        EXPECT_EQ(example.get_int(setting.name), defaults.get_int(setting.name));
        break;
      case zkcore::platform::SettingKind::number:
        EXPECT_EQ(example.get_double(setting.name), defaults.get_double(setting.name));
        break;
      case zkcore::platform::SettingKind::text:
        EXPECT_EQ(example.get_string(setting.name), defaults.get_string(setting.name));
        break;
      case zkcore::platform::SettingKind::boolean:
        EXPECT_EQ(example.get_bool(setting.name), defaults.get_bool(setting.name));
        break;
      case zkcore::platform::SettingKind::store_url:
        EXPECT_EQ(example.get_string(setting.name),
                  "sqlite:" + folder + "/" + std::string(std::get<std::string_view>(setting.default_value)).substr(7));
        break;
    }
  }
  EXPECT_NO_THROW(zkcore::platform::parse_log_level(example.get_string("LOG_LEVEL")));
  EXPECT_NO_THROW(zkcore::platform::parse_log_format(example.get_string("LOG_FORMAT")));
}

// A file is looked for in the user's configuration folder, then in /etc.
TEST(ConfigurationTest, SearchPathFollowsTheUsersConfigurationFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> xdg_config_home;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "/x/conf", {"/x/conf/legctl/legctl.toml", "/etc/legctl/legctl.toml"}},
      {"no XDG_CONFIG_HOME", {}, {"/x/home/.config/legctl/legctl.toml", "/etc/legctl/legctl.toml"}},
      {"an empty one", "", {"/x/home/.config/legctl/legctl.toml", "/etc/legctl/legctl.toml"}},
      {"a relative one", "conf", {"/x/home/.config/legctl/legctl.toml", "/etc/legctl/legctl.toml"}},
  };
  ScopedEnv home("HOME", "/x/home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv config_home("XDG_CONFIG_HOME", c.xdg_config_home);
    std::vector<std::string> path;
    for (const auto& place : zkcore::platform::configuration_search_path()) path.push_back(place.string());
    EXPECT_EQ(path, c.path);
  }
}

}  // namespace
