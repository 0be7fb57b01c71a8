#pragma once
// The host: one per process. Holds what every request shares: the store URL,
// the registry of record types, the host configuration, the signals, the
// shared cache and named lock, the loggers, the clock and the time-series
// clients.
//
// Thread-safe once set up: modules register their types and connect their
// receivers before requests start; the cache and the lock are opened at
// their first use, by whichever thread comes first.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zkcore_leg/platform/host/connection_pool.h"
#include "zkcore_leg/platform/orm/registry.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/signals.h"
#include "zkcore_leg/platform/services/clock.h"
#include "zkcore_leg/platform/services/configuration.h"
#include "zkcore_leg/platform/services/logging.h"
#include "zkcore_leg/platform/services/named_lock.h"
#include "zkcore_leg/platform/services/shared_cache.h"
#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

class InfluxClient;
struct InfluxOptions;

struct HostOptions {
  std::string store_url;
  // Whether a migration session creates the missing folder of a SQLite
  // store, and each missing folder above it, owner-only (mode 0700): set for
  // the default store, whose folder in the user's data folder is this
  // tool's own. Any other store's folder must exist (a missing one is more
  // likely a mistyped path than a wish).
  bool create_store_folder = false;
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
  // `store_url` when given; the default store's folder is created by a
  // migration, see HostOptions), STORE_BUSY_TIMEOUT_MS,
  // STORE_CONNECT_TIMEOUT_MS, STORE_STATEMENT_TIMEOUT_MS, LOCK_TIMEOUT_MS,
  // LOG_LEVEL and LOG_FORMAT, checks the time-series entries (see
  // `influx_client`), and logs the configuration's warnings (a file with a
  // secret that others may read) with the logger "platform.configuration".
  // Entries set nowhere take their defaults (see known_settings.h). Throws
  // ConfigurationError for a malformed entry, naming it: every known entry
  // is read by its kind and held to its range here (see
  // Configuration::check_values); the leg module checks the ranges of its
  // own entries where it reads them too (an entry set in this process later).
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

  // Gives every connection the host opens from now on (the sessions', the
  // cache's and the lock's) one deadline, `command_deadline` of its connect
  // options from now (see ConnectOptions::deadline), for a process that does
  // one short piece of work. Call it before the first session, from one
  // thread.
  void bound_by_one_deadline() { options_.connect.deadline = command_deadline(options_.connect); }

  // Shared by every process using the same store; opened at first use.
  SharedCache& cache();
  NamedLock& lock();

  // A client of the time-series database `database`, on the server the
  // configuration names, read at each call: INFLUXDB_URL (empty: none
  // configured, and every query of the client fails), then
  // INFLUXDB_USERNAME, INFLUXDB_PASSWORD, INFLUXDB_CONNECT_TIMEOUT_MS and
  // INFLUXDB_TIMEOUT_MS (at least 1 ms each). Throws ConfigurationError for a
  // missing or malformed entry.
  std::unique_ptr<InfluxClient> influx_client(std::string database, InfluxOptions options) const;

  // From now on, the sessions for records draw their connections from a
  // pool of at most `size` (see connection_pool.h), for a process that
  // serves many requests; other sessions, the cache and the lock open their
  // own as before, and so does an in-memory store, which has its one
  // connection. Call it before the first session, from one thread.
  void pool_connections(int size);
  // The pool's figures, when there is one.
  std::optional<ConnectionPoolStats> pool_stats() const;

  // A new connection to the host's store. A missing SQLite file is a
  // StoreError naming it, or, with `create_missing`, created owner-only.
  std::unique_ptr<Connection> open_connection(bool create_missing = false) const;
  // The connection for a new session for `purpose` (see SessionPurpose): a
  // new one; for an in-memory store, which lives only inside its one
  // connection, the host's single connection, which serves one session at a
  // time (a second session while another is open is a StoreError).
  // With a pool, a session for records takes one of its connections, bound
  // by `deadline` (also the wait for a free one) until the session ends.
  std::shared_ptr<Connection> connection_for_session(
      SessionPurpose purpose = SessionPurpose::records,
      ConnectOptions::Deadline deadline = ConnectOptions::Deadline::max());

 private:
  std::shared_ptr<Connection> shared_or_new_connection(bool create_missing);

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
  std::atomic<bool> schema_checked_{false};
  std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace zkcore::platform
