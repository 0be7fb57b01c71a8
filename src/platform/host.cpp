/*
 * Builds the process's host and hands out what it shares. from_configuration checks the settings
 * and turns them into HostOptions before the Host exists, so a bad entry stops the start and not a
 * later request. The cache and the lock are then opened once, at first use, while connections and
 * time-series clients are made on request. An in-memory store is the exception: its one connection
 * is kept and lent to one session at a time.
 */
#include "platform/host.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/services/influx_client.h"
#include "platform/store/errors.h"
#include "platform/store/store_location.h"

namespace platform {
namespace {

// Zero passes here; timeout refuses it. The range is checked before the cast, so a value too large
// for int is refused and not cut down.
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

// An entry that may be left out, for the built-in default.
int timeout_or(const Configuration& configuration, const char* name, int built_in) {
  return configuration.has(name) ? timeout(configuration, name) : built_in;
}

// The busy timeout may be 0; the other two must be at least 1 when given.
ConnectOptions connect_options(const Configuration& configuration) {
  const ConnectOptions built_in;
  return {
      .busy_timeout_ms = milliseconds(configuration, "STORE_BUSY_TIMEOUT_MS"),
      .connect_timeout_ms = timeout_or(configuration, "STORE_CONNECT_TIMEOUT_MS", built_in.connect_timeout_ms),
      .statement_timeout_ms = timeout_or(configuration, "STORE_STATEMENT_TIMEOUT_MS", built_in.statement_timeout_ms),
  };
}

// Without a URL the other entries are not read, so they may then be missing or malformed.
std::optional<InfluxServer> influx_server(const Configuration& configuration) {
  if (!configuration.has("INFLUXDB_URL")) return std::nullopt;
  std::string url = configuration.get_string("INFLUXDB_URL");
  if (url.empty()) return std::nullopt;
  return InfluxServer{
      .url = std::move(url),
      .username = configuration.get_string("INFLUXDB_USERNAME"),
      .password = configuration.get_string("INFLUXDB_PASSWORD"),
      .connect_timeout_ms = timeout(configuration, "INFLUXDB_CONNECT_TIMEOUT_MS"),
      .timeout_ms = timeout(configuration, "INFLUXDB_TIMEOUT_MS"),
  };
}

}  // namespace

// options_ is declared ahead of logging_ and clock_, and members are initialised in the order of
// declaration, so both can read it here.
Host::Host(HostOptions options, Configuration configuration)
    : options_(std::move(options)),
      configuration_(std::move(configuration)),
      logging_(options_.log_level, options_.log_format, options_.log_output),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()) {}

std::unique_ptr<Host> Host::from_configuration(Configuration configuration,
                                               const std::optional<std::string>& store_url) {
  HostOptions options{
      .store_url = store_url ? *store_url : configuration.get_string("DATABASE_URL"),
      .connect = connect_options(configuration),
      .lock = {.timeout_ms = milliseconds(configuration, "LOCK_TIMEOUT_MS")},
  };
  influx_server(configuration);  // a malformed time-series entry fails here, not at the first read
  try {
    options.log_level = parse_log_level(configuration.get_string("LOG_LEVEL"));
    options.log_format = parse_log_format(configuration.get_string("LOG_FORMAT"));
  } catch (const std::invalid_argument& e) {
    throw ConfigurationError(std::string("the logging settings are not valid: ") + e.what());
  }
  // The configuration is moved last, after the reads of it above.
  return std::make_unique<Host>(std::move(options), std::move(configuration));
}

SharedCache& Host::cache() {
  // If opening throws, call_once leaves the flag unset and the next call tries again.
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

std::unique_ptr<Connection> Host::open_connection() const { return connect(options_.store_url, options_.connect); }

std::shared_ptr<Connection> Host::connection_for_session() {
  if (locate_store(options_.store_url).kind != StoreUrlKind::sqlite_memory) return open_connection();
  std::lock_guard lock(memory_mutex_);
  if (!memory_connection_) memory_connection_ = open_connection();
  // The host's own pointer counts as one, so a count of 2 means that a session still holds the
  // connection. The mutex stays locked until the returned copy is made, so two threads cannot both
  // find the count at 1.
  if (memory_connection_.use_count() > 1) {
    throw StoreError("the in-memory store serves one session at a time, and another session is open; use sqlite:PATH");
  }
  return memory_connection_;
}

}  // namespace platform
