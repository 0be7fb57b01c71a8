#pragma once
// The shared cache kept in a table, legctl_cache, on a connection of the
// cache's own in autocommit: a separate SQLite file, or an UNLOGGED table of a
// PostgreSQL store. Values are stored as JSON text (jsonb on PostgreSQL).

#include <memory>
#include <string>

#include "zkcore_leg/platform/services/shared_cache.h"

namespace platform {

// Connects to `url` and creates the table when missing. Two processes creating
// it at once both succeed.
std::unique_ptr<SharedCache> open_table_cache(const std::string& url, const ConnectOptions& options);

}  // namespace platform
