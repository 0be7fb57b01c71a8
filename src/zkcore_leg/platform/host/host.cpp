/*
 * Turns a configuration into a running host and hands out the store's services.
 * from_configuration() checks and parses the settings up front, then builds the host; the shared
 * cache and the named lock are opened at first use and kept. Sessions get their connection from
 * the pool, from the single in-memory connection or newly opened, depending on the store and their
 * purpose. Sessions opened before pool_connections() get unpooled connections.
 */
#include "zkcore_leg/platform/host/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/services/influx_client.h"
#include "zkcore_leg/platform/services/user_directories.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace zkcore::platform {
namespace {

// Zero passes here, and timeout() refuses it where it is not allowed. The upper bound keeps the
// cast to int exact: 3000000000 is refused, being above 2147483647 where int has 32 bits.
int milliseconds(const Configuration& configuration, const char* name) {
  std::int64_t value = configuration.get_int(name);
  if (value < 0 || value > std::numeric_limits<int>::max()) {
    throw ConfigurationError(std::string("setting ") + name + " must be a number of milliseconds, not " +
                             std::to_string(value));
  }
  return static_cast<int>(value);
}

int timeout(const Configuration& configuration, const char* name) {
  int value = milliseconds(configuration, name);
  if (value == 0) throw ConfigurationError(std::string("setting ") + name + " must be at least 1 millisecond");
  return value;
}

ConnectOptions connect_options(const Configuration& configuration) {
  return {
      .busy_timeout_ms = milliseconds(configuration, "STORE_BUSY_TIMEOUT_MS"),
      .connect_timeout_ms = timeout(configuration, "STORE_CONNECT_TIMEOUT_MS"),
      .statement_timeout_ms = timeout(configuration, "STORE_STATEMENT_TIMEOUT_MS"),
  };
}

template <class Parsed>
Parsed parsed_setting(const Configuration& configuration, const char* name, Parsed (*parse)(std::string_view)) {
  // Read outside the try, so that an error from the lookup itself passes unchanged and only a
  // parse failure is reworded with the setting's origin.
  std::string text = configuration.get_string(name);
  try {
    return parse(text);
  } catch (const std::invalid_argument& e) {
    throw ConfigurationError(
        fmt::format("setting {} ({}) is not valid: {}", name, configuration.origin(name).str(), e.what()));
  }
}

// Every entry is read, so that a malformed one is an error also while no
// server is configured.
std::optional<InfluxServer> influx_server(const Configuration& configuration) {
  InfluxServer server{
      .url = configuration.get_string("INFLUXDB_URL"),
      .username = configuration.get_string("INFLUXDB_USERNAME"),
      .password = configuration.get_string("INFLUXDB_PASSWORD"),
      .connect_timeout_ms = timeout(configuration, "INFLUXDB_CONNECT_TIMEOUT_MS"),
      .timeout_ms = timeout(configuration, "INFLUXDB_TIMEOUT_MS"),
  };
  // Tested only after the timeouts have been checked; an empty URL means that no server is
  // configured.
  if (server.url.empty()) return std::nullopt;
  return server;
}

void create_store_folder(const std::string& sqlite_path) {
  try {
    create_owner_only_directories(std::filesystem::path(sqlite_path).parent_path());
  } catch (const std::system_error& e) {
    throw StoreError(fmt::format("cannot create the folder of the SQLite store '{}': {}", sqlite_path, e.what()));
  }
}

}  // namespace

// The later members read options_, not the moved-from parameter, so options_ must be declared
// before them in the class.
Host::Host(HostOptions options, Configuration configuration)
    : options_(std::move(options)),
      configuration_(std::move(configuration)),
      logging_(options_.log_level, options_.log_format, options_.log_output),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()) {}

std::unique_ptr<Host> Host::from_configuration(Configuration configuration,
                                               const std::optional<std::string>& store_url) {
  configuration.check_values();
  HostOptions options{
      .store_url = store_url ? *store_url : configuration.get_string("DATABASE_URL"),
      .create_store_folder = !store_url && configuration.origin("DATABASE_URL").place == SettingOrigin::Place::built_in,
      .connect = connect_options(configuration),
      .lock = {.timeout_ms = milliseconds(configuration, "LOCK_TIMEOUT_MS")},
      .log_level = parsed_setting(configuration, "LOG_LEVEL", parse_log_level),
      .log_format = parsed_setting(configuration, "LOG_FORMAT", parse_log_format),
  };
  influx_server(configuration);  // a malformed time-series entry fails here, not at the first read
  // Both arguments are moved from, so each read of the configuration has to come before this; the
  // warnings below are read from the host.
  auto host = std::make_unique<Host>(std::move(options), std::move(configuration));
  for (const std::string& warning : host->settings().warnings()) {
    host->logger("platform.configuration").warning("{}", warning);
  }
  return host;
}

SharedCache& Host::cache() {
  // Concurrent first callers wait for one opening. If it throws, the flag stays unset and the next
  // call tries again.
  std::call_once(cache_opened_, [this] { cache_ = open_shared_cache(options_.store_url, options_.connect); });
  return *cache_;
}

NamedLock& Host::lock() {
  std::call_once(lock_opened_,
                 [this] { lock_ = open_named_lock(options_.store_url, options_.lock, options_.connect); });
  return *lock_;
}

std::unique_ptr<InfluxClient> Host::influx_client(std::string database, InfluxOptions options) const {
  return std::make_unique<InfluxClient>(influx_server(configuration_), std::move(database), std::move(options));
}

std::unique_ptr<Connection> Host::open_connection(bool create_missing) const {
  ConnectOptions options = options_.connect;
  // The argument can only switch creation on, never off when the options already ask for it.
  options.create_missing = options.create_missing || create_missing;
  return connect(options_.store_url, options);
}

void Host::pool_connections(int size) {
  // With no pool set, the sessions of an in-memory store go on sharing its one connection, and
  // pool_stats() has no value.
  if (locate_store(options_.store_url).kind == StoreUrlKind::sqlite_memory) return;
  pool_ = std::make_unique<ConnectionPool>(size, [this](ConnectOptions::Deadline deadline) {
    ConnectOptions options = options_.connect;
    // The earlier deadline wins: with 5 seconds left in the options and 2 in the take, opening
    // gets 2.
    options.deadline = std::min(options.deadline, deadline);
    return connect(options_.store_url, options);
  });
}

std::optional<ConnectionPoolStats> Host::pool_stats() const {
  if (!pool_) return std::nullopt;
  return pool_->stats();
}

std::shared_ptr<Connection> Host::connection_for_session(SessionPurpose purpose, ConnectOptions::Deadline deadline) {
  // Only record sessions draw on the pool; the others go past it even when it is set.
  std::shared_ptr<Connection> connection = pool_ && purpose == SessionPurpose::records
                                               ? pool_->take(std::min(deadline, options_.connect.deadline))
                                               : shared_or_new_connection(purpose == SessionPurpose::migration);
  // The flag is set after the check succeeds, so a failed check is repeated by the next record
  // session. Two first sessions at once may both run it. A migration session gets its connection
  // without it.
  if (purpose == SessionPurpose::records && !schema_checked_.load()) {
    require_schema_version(*connection);
    schema_checked_.store(true);
  }
  return connection;
}

std::shared_ptr<Connection> Host::shared_or_new_connection(bool create_missing) {
  StoreLocation store = locate_store(options_.store_url);
  if (create_missing && options_.create_store_folder && store.kind == StoreUrlKind::sqlite_file) {
    create_store_folder(store.sqlite_path);
  }
  if (store.kind != StoreUrlKind::sqlite_memory) return open_connection(create_missing);
  std::lock_guard lock(memory_mutex_);
  if (!memory_connection_) memory_connection_ = open_connection();
  // The member itself accounts for one reference, so a count of 2 means a session still holds the
  // connection. The copy returned below is made before the mutex is released, so the next caller
  // already sees it counted.
  if (memory_connection_.use_count() > 1) {
    throw StoreError("the in-memory store serves one session at a time, and another session is open; use sqlite:PATH");
  }
  return memory_connection_;
}

}  // namespace zkcore::platform
