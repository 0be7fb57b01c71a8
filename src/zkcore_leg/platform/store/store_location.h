#pragma once
// Where a store URL points: an in-memory SQLite database, a SQLite file, or a
// PostgreSQL server. connect() opens by it, and the services kept beside the
// store (the shared cache, the named lock) place themselves by it.

#include <string>
#include <string_view>

namespace zkcore::platform {

enum class StoreUrlKind { sqlite_memory, sqlite_file, postgresql };

struct StoreLocation {
  StoreUrlKind kind;
  std::string sqlite_path;  // the database file, for sqlite_file; empty otherwise
};

// Accepts the URLs that connect() accepts; throws StoreError for any other,
// and for "sqlite:" without a path.
StoreLocation locate_store(std::string_view url);

}  // namespace zkcore::platform
