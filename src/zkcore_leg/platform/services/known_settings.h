#pragma once
// Every entry of the host configuration: its name, kind, built-in default,
// whether its value is a secret, and one line of help. The table drives the
// defaults that `Configuration` reads when an entry is set nowhere, the
// suggestion for a misspelled key, what `legctl config` shows, and the
// ENVIRONMENT of legctl's manual page (packaging/man/man_sections.cpp);
// examples/legctl.toml sets each entry to the default below, with a longer
// comment (a test keeps the two the same).
//
// Ranges: an entry with a range is refused outside it, whatever its origin
// (see Configuration::check_values); the help states it.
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

namespace zkcore::platform {

enum class SettingKind { integer, number, text, store_url, boolean };

using SettingDefault = std::variant<std::int64_t, double, std::string_view, bool>;

// The values an integer or number entry may take, both ends included.
struct SettingRange {
  double min;
  double max;
};

struct SettingDefinition {
  std::string_view name;
  SettingKind kind;
  SettingDefault default_value;
  bool secret;
  std::string_view help;
  std::optional<SettingRange> range = std::nullopt;
};

// The largest value of an entry read into an int (a bound in milliseconds, a
// count).
inline constexpr double kIntMax = 2147483647;

// clang-format off
inline constexpr SettingDefinition kKnownSettings[] = {
    {"DATABASE_URL", SettingKind::store_url, "sqlite:legctl.sqlite3", false,
     "the record store: sqlite:PATH on one machine, postgresql://... for many"},
    {"INFLUXDB_URL", SettingKind::text, "", false,
     "the InfluxDB 1.x server of leg measurements (http://HOST:8086); empty: none"},
    {"INFLUXDB_USERNAME", SettingKind::text, "", false, "its user name; empty when authentication is off"},
    {"INFLUXDB_PASSWORD", SettingKind::text, "", true, "its password"},
    {"INFLUXDB_CONNECT_TIMEOUT_MS", SettingKind::integer, std::int64_t{2000}, false,
     "bound on connecting to InfluxDB, in milliseconds (at least 1)", SettingRange{1, kIntMax}},
    {"INFLUXDB_TIMEOUT_MS", SettingKind::integer, std::int64_t{5000}, false,
     "bound on a whole InfluxDB query, in milliseconds (at least 1)", SettingRange{1, kIntMax}},
    {"BANDWIDTH_ADAPTATION_WARN", SettingKind::integer, std::int64_t{80}, false,
     "a new leg's speed warning cut-off, in percent of its configured speed (1 to 100)", SettingRange{1, 100}},
    {"BANDWIDTH_ADAPTATION_LIMIT", SettingKind::integer, std::int64_t{50}, false,
     "a new leg's speed limit cut-off, in percent of its configured speed (1 to 100)", SettingRange{1, 100}},
    {"BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", SettingKind::number, 5.0, false,
     "a new leg's packet loss percentage above which its speed is reduced (0 to 99)", SettingRange{0, 99}},
    {"PACKET_LOSS_REMOVAL_THRESHOLD", SettingKind::number, 20.0, false,
     "a new leg's packet loss percentage above which it leaves the bond (0 to 99)", SettingRange{0, 99}},
    {"TUNNEL_PORT_START", SettingKind::integer, std::int64_t{5000}, false,
     "the first port of the leg tunnel port range, which ends at 65535", SettingRange{1, 65535}},
    {"LEG_TUNNEL_PORT_ALLOCATION_LOCK", SettingKind::text, "leg_tunnel_port_allocation", false,
     "the named lock held while tunnel ports are allocated"},
    {"LOCK_TIMEOUT_MS", SettingKind::integer, std::int64_t{10000}, false,
     "bound on waiting for a named lock, in milliseconds", SettingRange{0, kIntMax}},
    {"STORE_BUSY_TIMEOUT_MS", SettingKind::integer, std::int64_t{5000}, false,
     "bound on waiting for the store's write lock, in milliseconds", SettingRange{0, kIntMax}},
    {"STORE_CONNECT_TIMEOUT_MS", SettingKind::integer, std::int64_t{10000}, false,
     "PostgreSQL: bound on connecting, in milliseconds (a connect_timeout in the URL wins)", SettingRange{1, kIntMax}},
    {"STORE_STATEMENT_TIMEOUT_MS", SettingKind::integer, std::int64_t{30000}, false,
     "PostgreSQL: bound on one statement, in milliseconds (a silent server: 2 s more)", SettingRange{1, kIntMax}},
    {"NODE_ACTION_COMMAND", SettingKind::text, "", false,
     "the program (and its fixed arguments, split at spaces) that carries requests to the nodes; empty: none"},
    {"NODE_ACTION_TIMEOUT_MS", SettingKind::integer, std::int64_t{30000}, false,
     "bound on that program's run, in milliseconds", SettingRange{1, kIntMax}},
    {"LOG_LEVEL", SettingKind::text, "warning", false, "\"debug\", \"info\", \"warning\" or \"error\""},
    {"LOG_FORMAT", SettingKind::text, "text", false, "\"text\" for people, \"json\" for log collectors"},
    {"SERVE_LISTEN_ADDRESS", SettingKind::text, "127.0.0.1", false, "legctl serve: the address it listens on"},
    {"SERVE_PORT", SettingKind::integer, std::int64_t{8080}, false,
     "legctl serve: the port it listens on (0 to 65535; 0 picks a free one)", SettingRange{0, 65535}},
    {"SERVE_NETWORK_THREADS", SettingKind::integer, std::int64_t{2}, false,
     "legctl serve: threads that accept, read and write connections (1 to 64)", SettingRange{1, 64}},
    {"SERVE_WORKERS", SettingKind::integer, std::int64_t{0}, false,
     "legctl serve: worker threads doing the store's work (1 to 1024; 0: twice the processors, at most 64)",
     SettingRange{0, 1024}},
    {"SERVE_STORE_CONNECTIONS", SettingKind::integer, std::int64_t{0}, false,
     "legctl serve: store connections of its pool (1 to 1024; 0: one per worker and 4 more)", SettingRange{0, 1024}},
    {"SERVE_REQUEST_DEADLINE_MS", SettingKind::integer, std::int64_t{10000}, false,
     "legctl serve: bound on all a request waits on from its arrival, in milliseconds (503 beyond)",
     SettingRange{1, kIntMax}},
    {"SERVE_COMMIT_WINDOW_US", SettingKind::integer, std::int64_t{250}, false,
     "legctl serve: reports arriving within it share one commit, in microseconds (0: none shared)",
     SettingRange{0, 1000000}},
    {"SERVE_MAX_CONNECTIONS", SettingKind::integer, std::int64_t{256}, false,
     "legctl serve: client connections open at once (the longest idle is closed for a newcomer)",
     SettingRange{1, kIntMax}},
    {"SERVE_MAX_CONNECTIONS_PER_PEER", SettingKind::integer, std::int64_t{32}, false,
     "legctl serve: client connections open at once from one address (503 beyond)", SettingRange{1, kIntMax}},
    {"SERVE_MIN_BODY_RATE", SettingKind::integer, std::int64_t{1024}, false,
     "legctl serve: bytes per second a request body must average after its first second (408 below; 0: none)",
     SettingRange{0, kIntMax}},
    {"SERVE_MAX_BODY_BYTES", SettingKind::integer, std::int64_t{1048576}, false,
     "legctl serve: largest request body (413 beyond)", SettingRange{1, kIntMax}},
    {"SERVE_MAX_HEADER_BYTES", SettingKind::integer, std::int64_t{8192}, false,
     "legctl serve: largest request header (431 beyond)", SettingRange{1, kIntMax}},
    {"SERVE_MAX_JSON_DEPTH", SettingKind::integer, std::int64_t{16}, false,
     "legctl serve: deepest JSON body (1 to 1000; 400 beyond)", SettingRange{1, 1000}},
    {"SERVE_MAX_REPORTS", SettingKind::integer, std::int64_t{10000}, false,
     "legctl serve: most reports in one batch (1 to 1000000; 413 beyond)", SettingRange{1, 1000000}},
    {"SERVE_HEADER_TIMEOUT_MS", SettingKind::integer, std::int64_t{10000}, false,
     "legctl serve: bound on receiving a request's header, in milliseconds (408 beyond)", SettingRange{1, kIntMax}},
    {"SERVE_REQUEST_TIMEOUT_MS", SettingKind::integer, std::int64_t{30000}, false,
     "legctl serve: bound on receiving a whole request, in milliseconds (408 beyond)", SettingRange{1, kIntMax}},
    {"SERVE_IDLE_TIMEOUT_MS", SettingKind::integer, std::int64_t{60000}, false,
     "legctl serve: an idle kept-alive connection is closed after this, in milliseconds", SettingRange{1, kIntMax}},
    {"SERVE_GRACE_MS", SettingKind::integer, std::int64_t{10000}, false,
     "legctl serve: after SIGTERM, how long requests in flight may take, in milliseconds", SettingRange{0, kIntMax}},
    {"SERVE_ACCESS_LOG", SettingKind::text, "", false,
     "legctl serve: the access log file; empty for standard error"},
    {"SERVE_METRICS_TOKEN", SettingKind::boolean, false, false,
     "legctl serve: whether /metrics needs a token"},
    {"SERVE_STALE_REPORT_SECONDS", SettingKind::integer, std::int64_t{600}, false,
     "legctl serve: the operator's page marks a node's report older than this, in seconds, as stale",
     SettingRange{1, kIntMax}},
    {"SERVE_TLS_CERT", SettingKind::text, "", false,
     "legctl serve: TLS certificate chain (PEM); with SERVE_TLS_KEY, or neither for plain HTTP"},
    {"SERVE_TLS_KEY", SettingKind::text, "", false, "legctl serve: TLS private key (PEM) of SERVE_TLS_CERT"},
};
// clang-format on

// The entry named `name` (exactly, letter case included), or null.
const SettingDefinition* find_setting(std::string_view name);

// The known entry closest to `name` by edit distance, ignoring letter case,
// when it is close enough to be a likely misspelling; otherwise none.
std::optional<std::string_view> closest_setting(std::string_view name);

}  // namespace zkcore::platform
