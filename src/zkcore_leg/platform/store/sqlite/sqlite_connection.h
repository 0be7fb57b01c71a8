#pragma once
#include <memory>
#include <string>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

// Opens the SQLite database at `path` (":memory:" for a private in-memory
// one). A missing file is created, owner-only, when `options.create_missing`
// is set, and is a StoreError naming the path otherwise. Every connection has
// foreign keys on, extended result codes, WAL journal mode for files, and the
// busy timeout of `options`.
std::unique_ptr<Connection> open_sqlite(const std::string& path, const ConnectOptions& options);

}  // namespace zkcore::platform
