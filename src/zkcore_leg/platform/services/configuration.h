#pragma once
// The host's deployment configuration: the top-level entries of one TOML file,
// each overridable by an environment variable of the same name, and both
// overridable in-process by `set` (tests, an operator tool's flags). A read
// looks first at the in-process overrides, then at the environment (at the
// moment of the read: nothing is cached, so a changed variable is seen at the
// next read), then at the file. A missing entry is an error where it is read,
// never a silent fallback; only the entries listed with a default below may
// be left out. Reads never log.
//
// The entries the system reads (the shipped examples/legctl.toml sets them all):
//   DATABASE_URL                      text: the store URL ("sqlite:PATH" or "postgresql://...")
//   INFLUXDB_URL                      text: the time-series database ("http://127.0.0.1:8086");
//                                     missing or empty: none, and every read of it fails
//   INFLUXDB_USERNAME                 text: its user name (needed when INFLUXDB_URL is set)
//   INFLUXDB_PASSWORD                 text: its password (a secret; likewise)
//   INFLUXDB_CONNECT_TIMEOUT_MS       integer >= 1: bound on connecting to it, in milliseconds
//   INFLUXDB_TIMEOUT_MS               integer >= 1: bound on a whole query, in milliseconds
//   BANDWIDTH_ADAPTATION_WARN         integer: a new leg's default speed warning cut-off, in
//                                     percent of its configured speed (1 to 100)
//   BANDWIDTH_ADAPTATION_LIMIT        integer: a new leg's default speed limit cut-off, likewise
//   BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD
//                                     float: a new leg's default packet loss percentage above
//                                     which its speed is reduced (0 to 99)
//   PACKET_LOSS_REMOVAL_THRESHOLD     float: a new leg's default packet loss percentage above
//                                     which it is removed from the bond (0 to 99)
//   TUNNEL_PORT_START                 integer: the first port of the leg tunnel port range (1 to 65535)
//   LEG_TUNNEL_PORT_ALLOCATION_LOCK   text: name of the lock held while allocating tunnel ports
//   LOCK_TIMEOUT_MS                   integer: bound on waiting for a named lock, in milliseconds
//   STORE_BUSY_TIMEOUT_MS             integer: bound on waiting for the store's write lock, in ms
//   STORE_CONNECT_TIMEOUT_MS          integer >= 1: bound on connecting to a PostgreSQL store, in
//                                     ms (default 10000; a connect_timeout in the URL wins)
//   STORE_STATEMENT_TIMEOUT_MS        integer >= 1: bound on one statement of a PostgreSQL store,
//                                     in ms (default 30000); a server that does not answer at
//                                     all is given up 2 s later
//   NODE_ACTION_COMMAND               text: the program (and its fixed arguments, split at
//                                     spaces) that carries legctl's requests to the nodes;
//                                     missing or empty: none (see src/cli/node_action_delivery.h)
//   NODE_ACTION_TIMEOUT_MS            integer >= 1: bound on that program's run, in ms
//                                     (default 30000)
//   LOG_LEVEL                         text: "debug", "info", "warning" or "error"
//   LOG_FORMAT                        text: "text" (for people) or "json" (for log collectors)
//
// Kinds: the file's values keep their TOML kind; an integer reads as a float,
// a whole float as an integer, and every other mismatch is an error. An
// environment variable is text, converted for the read: an integer must be
// decimal digits with an optional leading '-', a float a decimal or exponent
// number, a boolean "true", "false", "1" or "0". Floats must be finite.
//
// Secrets: no error message ever holds the value of an entry whose name
// contains PASSWORD, SECRET or TOKEN; such messages name the kind instead.
// A file that holds a secret (such an entry with a value, or a DATABASE_URL
// with a password) and that its group or others may access draws a warning
// (see `warnings`), as ssh and libpq warn of such key and password files.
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

namespace platform {

// A configuration file that cannot be read or parsed, an entry that is
// missing, or an entry of the wrong kind. The message says which entry, where
// it was looked for or found, and what was expected.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ConfigurationValue = std::variant<std::int64_t, double, std::string, bool>;

class Configuration {
 public:
  // Reads `file`, or uses only the environment when there is none. Throws
  // ConfigurationError for a file that cannot be read (naming it), a file that
  // is not valid TOML (naming it, the line and the parser's description), and
  // an entry that is not a top-level text, integer, float or boolean (naming
  // the entry).
  static Configuration load(std::optional<std::filesystem::path> file);
  // The same from TOML text; `source_name` stands for the file in messages.
  static Configuration parse(std::string_view toml_text, std::string source_name);

  // Each read returns the entry's value or throws ConfigurationError when it
  // is missing or of another kind (see the kinds above).
  std::int64_t get_int(std::string_view name) const;
  double get_double(std::string_view name) const;
  std::string get_string(std::string_view name) const;
  bool get_bool(std::string_view name) const;
  // Whether any of the three places holds the entry (an empty environment
  // variable counts).
  bool has(std::string_view name) const;

  // Overrides the entry in this process, above the environment and the file.
  void set(std::string name, ConfigurationValue value);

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
  struct Overrides {
    std::mutex mutex;
    std::map<std::string, ConfigurationValue, std::less<>> values;
  };

  Configuration(std::optional<std::string> source, std::map<std::string, FileEntry, std::less<>> entries);
  Found find(std::string_view name) const;

  std::optional<std::string> source_;
  std::map<std::string, FileEntry, std::less<>> entries_;
  std::vector<std::string> warnings_;
  std::unique_ptr<Overrides> overrides_ = std::make_unique<Overrides>();
};

}  // namespace platform
