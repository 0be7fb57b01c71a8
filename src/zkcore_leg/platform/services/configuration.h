#pragma once
// The host's deployment configuration: the top-level entries of one TOML file,
// each overridable by an environment variable of its name with the prefix
// LEGCTL_ (LEGCTL_LOG_LEVEL for LOG_LEVEL), and both overridable in-process by
// `set` (an operator tool's options, tests). A read looks first at the
// in-process overrides, then at the environment (at the moment of the read:
// nothing is cached, so a changed variable is seen at the next read), then at
// the file, then at the entry's built-in default. Variables without the
// prefix are never read: other programs set DATABASE_URL and LOG_LEVEL for
// themselves. Reads never log.
//
// The entries, their kinds and their defaults are listed in known_settings.h
// (examples/legctl.toml sets each to its default, with a comment). A key of
// the file that is not one of them is an error, which names the closest
// known entry. Only a read of a name outside that list can find no value.
//
// Kinds: the file's values keep their TOML kind; an integer reads as a float,
// a whole float as an integer, and every other mismatch is an error. An
// environment variable is text, converted for the read: an integer must be
// decimal digits with an optional leading '-', a float a decimal or exponent
// number, a boolean "true", "false", "1" or "0". Floats must be finite.
//
// Paths: a relative SQLite path of a store URL (DATABASE_URL =
// "sqlite:legctl.sqlite3") set in the file is relative to the file's folder;
// the default one to the user's data folder (`default_store_folder`); one
// given in the environment or in-process is read as given (relative to the
// working directory).
//
// Secrets: no error message ever holds the value of a secret entry (see
// known_settings.h; a name outside the list is one when it contains
// PASSWORD, SECRET or TOKEN); such messages name the kind instead. A file
// that holds a secret (such an entry with a value, or a store URL with a
// password) and that its group or others may access draws a warning (see
// `warnings`), as ssh and libpq warn of such key and password files.
//
// Thread safety: reads and `set` may be called from several threads at once
// (the overrides are guarded by a mutex). Changing the environment while
// another thread reads it is not safe (a limit of setenv, not of this class).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zkcore::platform {

// A configuration file that cannot be read or parsed, a key that is not a
// known entry, an entry that is missing, or an entry of the wrong kind. The
// message says which entry, where it was looked for or found, and what was
// expected.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ConfigurationValue = std::variant<std::int64_t, double, std::string, bool>;

struct SettingDefinition;  // known_settings.h

// The prefix of the environment variables that override entries.
inline constexpr std::string_view kEnvironmentPrefix = "LEGCTL_";

// Where a read found its value.
struct SettingOrigin {
  enum class Place { built_in, file, variable, in_process };
  Place place = Place::built_in;
  // file: its path; variable: its name ("LEGCTL_LOG_LEVEL"); in_process: the
  // option that set it ("--db"), or empty.
  std::string name = {};
  std::int64_t line = 0;  // file: the entry's line

  // "default", "file /etc/legctl/legctl.toml:3", "variable LEGCTL_LOG_LEVEL",
  // "option --db" or "set in this process".
  std::string str() const;
};

class Configuration {
 public:
  // Reads `file`, or uses only the environment and the defaults when there is
  // none. Throws ConfigurationError for a file that cannot be read (naming
  // it), a file that is not valid TOML (naming it, the line and the parser's
  // description), an entry that is not a top-level text, integer, float or
  // boolean (naming the entry), and a key that is not a known entry (naming
  // the file, the line and the closest known entry: "F line 3: unknown
  // setting LOG_LEVL; did you mean LOG_LEVEL?").
  static Configuration load(std::optional<std::filesystem::path> file);
  // The same from TOML text; `source_name` stands for the file in messages,
  // and its folder is the one relative paths are relative to.
  static Configuration parse(std::string_view toml_text, std::string source_name);

  // Each read returns the entry's value or throws ConfigurationError when it
  // is missing or of another kind (see the kinds above). A store URL whose
  // default is relative and for which no data folder is known (no
  // XDG_DATA_HOME, no home) is missing too.
  std::int64_t get_int(std::string_view name) const;
  double get_double(std::string_view name) const;
  std::string get_string(std::string_view name) const;
  bool get_bool(std::string_view name) const;
  // Whether a read finds a value: always for a known entry (its default), and
  // for any other name when one of the three places holds it (an empty
  // environment variable counts).
  bool has(std::string_view name) const;
  // Reads every known entry by its kind and holds each to its range (see
  // known_settings.h): throws ConfigurationError for the first that cannot
  // be read or is out of its range, naming where its value was set ("setting
  // SERVE_PORT in the environment variable LEGCTL_SERVE_PORT is 99999: it
  // must be from 0 to 65535"), so that a bad entry is refused at the start,
  // also by a command that does not use it.
  void check_values() const;
  // Where a read of `name` finds its value now. Throws ConfigurationError as
  // a read does when there is none.
  SettingOrigin origin(std::string_view name) const;

  // Overrides the entry in this process, above the environment and the file;
  // `origin` says where the value came from (an option, an older variable
  // name) for `origin` and messages.
  void set(std::string name, ConfigurationValue value,
           SettingOrigin origin = {.place = SettingOrigin::Place::in_process});

  // "/path/file.toml" (the source name for `parse`), or "the environment".
  std::string describe_source() const;

  // What is wrong with the file but does not stop its use, for the host to
  // log: "permissions 0644 for configuration file F are too open: ...".
  // Found by `load`; `parse` reads no file and finds none.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct FileEntry {
    ConfigurationValue value;
    std::int64_t line;
  };
  struct Found;
  struct Override {
    ConfigurationValue value;
    SettingOrigin origin;
  };
  struct Overrides {
    std::mutex mutex;
    std::map<std::string, Override, std::less<>> values;
  };

  Configuration(std::optional<std::string> source, std::map<std::string, FileEntry, std::less<>> entries);
  Found find(std::string_view name) const;
  void check_range(const SettingDefinition& setting, double value) const;
  Found find_unresolved(std::string_view name) const;

  std::optional<std::string> source_;
  std::filesystem::path folder_;  // of the file: the base of its relative paths
  std::map<std::string, FileEntry, std::less<>> entries_;
  std::vector<std::string> warnings_;
  std::unique_ptr<Overrides> overrides_ = std::make_unique<Overrides>();
};

// The folder of the default store, "legctl" in the user's data folder
// (~/.local/share/legctl); none when no data folder is known.
std::optional<std::filesystem::path> default_store_folder();

// Where a configuration file is looked for when none is named, in order:
// legctl/legctl.toml in the user's configuration folder
// (~/.config/legctl/legctl.toml), then /etc/legctl/legctl.toml.
std::vector<std::filesystem::path> configuration_search_path();

// The first file of the search path that exists; none when none does.
std::optional<std::filesystem::path> find_configuration_file();

}  // namespace zkcore::platform
