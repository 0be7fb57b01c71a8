#pragma once
// The shared cache kept in a table, legctl_cache, on a connection of the
// cache's own in autocommit: a separate SQLite file, or an UNLOGGED table of a
// PostgreSQL store. Values are stored as JSON text (jsonb on PostgreSQL).

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/services/shared_cache.h"

namespace zkcore::platform {

// Connects to `url` and creates the table when missing (and a SQLite file,
// owner-only). Two processes creating it at once both succeed. `in_store`:
// the table is one of the record store's own (PostgreSQL), so that another
// connection to the store can run the statements below on it.
std::unique_ptr<SharedCache> open_table_cache(const std::string& url, const ConnectOptions& options, bool in_store);

// The cache's statements, for another connection to the same store: reading
// a key (the value is table_cache_value of its result), writing one, and, on
// PostgreSQL only, removing the first element of a list that equals
// `element` (a value that is no list, or holds no such element, is left as it
// is and nothing is written).
PipelinedStatement table_cache_read(std::string_view key);
nlohmann::json table_cache_value(const ResultSet& read);
PipelinedStatement table_cache_write(std::string_view key, const nlohmann::json& value);
PipelinedStatement table_cache_remove_element(std::string_view key, const nlohmann::json& element);

}  // namespace zkcore::platform
