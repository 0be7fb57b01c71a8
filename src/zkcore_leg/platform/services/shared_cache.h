#pragma once
// The shared cache: a small map from keys to JSON values that every process
// using the same record store shares. It lives outside the record store's
// transactions: a value written is visible to every other process at once, and
// stays when a transaction that was open while it was written rolls back. The
// tunnel port allocator keeps its list of reserved ports here, from an
// allocation until the commit that saves the port.
//
// Where the values live, by store URL:
//   sqlite:PATH       a separate SQLite file, PATH.cache (table legctl_cache,
//                     WAL), on a connection of the cache's own: a write lock
//                     on the main database never blocks it;
//   sqlite::memory:   a map inside this object (an in-memory store is private
//                     to its connection, so no other process can share it);
//   postgresql://...  the UNLOGGED table legctl_cache in the store's schema,
//                     written in autocommit on a connection of the cache's
//                     own, never on a session's. It survives a clean server
//                     restart and is emptied by a crash.
// The table is created when missing.
//
// Thread-safe: calls are serialized on the cache's one connection. Errors are
// the store's: StoreBusy, ConnectionLost, StoreError. After ConnectionLost the
// next call opens a new connection. The object must outlive its callers.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

class SharedCache {
 public:
  virtual ~SharedCache() = default;
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;

  // The value stored under `key`, or an empty JSON list when there is none.
  virtual nlohmann::json get_cache(std::string_view key) = 0;

  // Stores `value` under `key`, replacing what was there. Throws
  // nlohmann::json::type_error for text in `value` that is not valid UTF-8.
  virtual void update_cache(std::string_view key, const nlohmann::json& value) = 0;

  // Whether a value is stored under `key`.
  virtual bool cache_exists(std::string_view key) = 0;

  // Removes every key.
  virtual void cache_clear() = 0;

  // Whether the values are kept in the record store's own table, which any
  // connection to the store reaches with the statements of
  // cache/table_cache.h (PostgreSQL); not a SQLite store's cache file beside
  // it, nor an in-memory map.
  virtual bool in_store_table() const { return false; }

  // The statements and round trips this cache has sent to its store, over
  // all its connections (none for an in-memory cache), for benchmarks and
  // tests.
  virtual StatementCounts counts() const = 0;

 protected:
  SharedCache() = default;
};

// Opens the cache of the store at `store_url`, creating its file or table when
// missing. `options.busy_timeout_ms` bounds every wait for another process's
// write (SQLite's busy timeout, PostgreSQL's lock_timeout). Throws StoreError
// for an unsupported URL or a store that cannot be opened.
std::unique_ptr<SharedCache> open_shared_cache(const std::string& store_url, const ConnectOptions& options);

}  // namespace zkcore::platform
