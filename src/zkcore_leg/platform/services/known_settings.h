#pragma once
// Every entry of the host configuration: its name, kind, built-in default,
// whether its value is a secret, and one line of help. The table drives the
// defaults that `Configuration` reads when an entry is set nowhere, the
// suggestion for a misspelled key, and what `legctl config` shows;
// examples/legctl.toml sets each entry to the default below, with a longer
// comment (a test keeps the two the same).
//
// Kinds: an integer, a number (integer or float), a text, or a store URL: a
// text that is "sqlite:PATH" or "postgresql://...", whose password is a
// secret and whose relative SQLite path is taken relative to the folder of
// the file that sets it (for the default, the user's data folder, see
// `default_store_folder`).
//
// Constant data; thread-safe.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace platform {

enum class SettingKind { integer, number, text, store_url };

using SettingDefault = std::variant<std::int64_t, double, std::string_view>;

struct SettingDefinition {
  std::string_view name;
  SettingKind kind;
  SettingDefault default_value;
  bool secret;
  std::string_view help;
};

// clang-format off
inline constexpr SettingDefinition kKnownSettings[] = {
    {"DATABASE_URL", SettingKind::store_url, "sqlite:legctl.sqlite3", false,
     "the record store: sqlite:PATH on one machine, postgresql://... for many"},
    {"INFLUXDB_URL", SettingKind::text, "", false,
     "the InfluxDB 1.x server of leg measurements (http://HOST:8086); empty: none"},
    {"INFLUXDB_USERNAME", SettingKind::text, "", false, "its user name; empty when authentication is off"},
    {"INFLUXDB_PASSWORD", SettingKind::text, "", true, "its password"},
    {"INFLUXDB_CONNECT_TIMEOUT_MS", SettingKind::integer, std::int64_t{2000}, false,
     "bound on connecting to InfluxDB, in milliseconds (at least 1)"},
    {"INFLUXDB_TIMEOUT_MS", SettingKind::integer, std::int64_t{5000}, false,
     "bound on a whole InfluxDB query, in milliseconds (at least 1)"},
    {"BANDWIDTH_ADAPTATION_WARN", SettingKind::integer, std::int64_t{80}, false,
     "a new leg's speed warning cut-off, in percent of its configured speed (1 to 100)"},
    {"BANDWIDTH_ADAPTATION_LIMIT", SettingKind::integer, std::int64_t{50}, false,
     "a new leg's speed limit cut-off, in percent of its configured speed (1 to 100)"},
    {"BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", SettingKind::number, 5.0, false,
     "a new leg's packet loss percentage above which its speed is reduced (0 to 99)"},
    {"PACKET_LOSS_REMOVAL_THRESHOLD", SettingKind::number, 20.0, false,
     "a new leg's packet loss percentage above which it leaves the bond (0 to 99)"},
    {"TUNNEL_PORT_START", SettingKind::integer, std::int64_t{5000}, false,
     "the first port of the leg tunnel port range, which ends at 65535"},
    {"LEG_TUNNEL_PORT_ALLOCATION_LOCK", SettingKind::text, "leg_tunnel_port_allocation", false,
     "the named lock held while tunnel ports are allocated"},
    {"LOCK_TIMEOUT_MS", SettingKind::integer, std::int64_t{10000}, false,
     "bound on waiting for a named lock, in milliseconds"},
    {"STORE_BUSY_TIMEOUT_MS", SettingKind::integer, std::int64_t{5000}, false,
     "bound on waiting for the store's write lock, in milliseconds"},
    {"STORE_CONNECT_TIMEOUT_MS", SettingKind::integer, std::int64_t{10000}, false,
     "PostgreSQL: bound on connecting, in milliseconds (a connect_timeout in the URL wins)"},
    {"STORE_STATEMENT_TIMEOUT_MS", SettingKind::integer, std::int64_t{30000}, false,
     "PostgreSQL: bound on one statement, in milliseconds (a silent server: 2 s more)"},
    {"LOG_LEVEL", SettingKind::text, "info", false, "\"debug\", \"info\", \"warning\" or \"error\""},
    {"LOG_FORMAT", SettingKind::text, "text", false, "\"text\" for people, \"json\" for log collectors"},
};
// clang-format on

// The entry named `name` (exactly, letter case included), or null.
const SettingDefinition* find_setting(std::string_view name);

// The known entry closest to `name` by edit distance, ignoring letter case,
// when it is close enough to be a likely misspelling; otherwise none.
std::optional<std::string_view> closest_setting(std::string_view name);

}  // namespace platform
