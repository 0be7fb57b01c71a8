#pragma once
// The host: one per process. Holds what every request shares: the store URL,
// the registry of record types, the host configuration, the signals, the
// shared cache and named lock, the loggers, the clock and the time-series
// clients.
//
// Thread-safe once set up: modules register their types and connect their
// receivers before requests start; the cache and the lock are opened at
// their first use, by whichever thread comes first.

#include <memory>
#include <mutex>
#include <string>

#include "platform/orm/registry.h"
#include "platform/services/clock.h"
#include "platform/services/configuration.h"
#include "platform/services/logging.h"
#include "platform/services/named_lock.h"
#include "platform/services/shared_cache.h"
#include "platform/services/signals.h"
#include "platform/store/connection.h"

namespace platform {

class InfluxClient;
struct InfluxOptions;

struct HostOptions {
  std::string store_url;
  ConnectOptions connect = {};
  LockOptions lock = {};
  LogLevel log_level = LogLevel::info;
  LogFormat log_format = LogFormat::text;
  // Where log lines go; must stay open as long as the host.
  std::FILE* log_output = stderr;
  // The system clock when none is given.
  std::shared_ptr<const Clock> clock = nullptr;
};

class Host {
 public:
  // A host over `options.store_url`, reading `configuration` (the
  // environment only, when none is given).
  explicit Host(HostOptions options, Configuration configuration = Configuration::load(std::nullopt));
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // A host set up from its configuration: the store from DATABASE_URL (or
  // `store_url` when given), STORE_BUSY_TIMEOUT_MS, STORE_CONNECT_TIMEOUT_MS
  // and STORE_STATEMENT_TIMEOUT_MS (these two may be left out, for the
  // defaults of ConnectOptions), LOCK_TIMEOUT_MS, LOG_LEVEL and LOG_FORMAT,
  // and checks the time-series entries (see `influx_client`). Throws
  // ConfigurationError for a missing or malformed entry.
  static std::unique_ptr<Host> from_configuration(Configuration configuration,
                                                  const std::optional<std::string>& store_url = std::nullopt);

  const std::string& store_url() const { return options_.store_url; }
  Registry& registry() { return registry_; }
  const Registry& registry() const { return registry_; }
  Configuration& settings() { return configuration_; }
  const Configuration& settings() const { return configuration_; }
  Signals& signals() { return signals_; }
  Logging& logging() { return logging_; }
  Logger logger(std::string name) { return logging_.logger(std::move(name)); }
  const Clock& clock() const { return *clock_; }

  // Shared by every process using the same store; opened at first use.
  SharedCache& cache();
  NamedLock& lock();

  // A client of the time-series database `database`, on the server the
  // configuration names, read at each call: INFLUXDB_URL (missing or empty:
  // none configured, and every query of the client fails), then
  // INFLUXDB_USERNAME, INFLUXDB_PASSWORD, INFLUXDB_CONNECT_TIMEOUT_MS and
  // INFLUXDB_TIMEOUT_MS (at least 1 ms each). Throws ConfigurationError for a
  // missing or malformed entry.
  std::unique_ptr<InfluxClient> influx_client(std::string database, InfluxOptions options) const;

  // A new connection to the host's store.
  std::unique_ptr<Connection> open_connection() const;
  // The connection for a new session: a new one; for an in-memory store,
  // which lives only inside its one connection, the host's single connection,
  // which serves one session at a time (a second session while another is
  // open is a StoreError).
  std::shared_ptr<Connection> connection_for_session();

 private:
  HostOptions options_;
  Registry registry_;
  Configuration configuration_;
  Signals signals_;
  Logging logging_;
  std::shared_ptr<const Clock> clock_;
  std::once_flag cache_opened_;
  std::unique_ptr<SharedCache> cache_;
  std::once_flag lock_opened_;
  std::unique_ptr<NamedLock> lock_;
  std::mutex memory_mutex_;
  std::shared_ptr<Connection> memory_connection_;
};

}  // namespace platform
