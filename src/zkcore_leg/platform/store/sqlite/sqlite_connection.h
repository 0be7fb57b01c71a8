#pragma once
#include <memory>
#include <string>

#include "zkcore_leg/platform/store/connection.h"

namespace platform {

// Opens the SQLite database at `path` (":memory:" for a private in-memory
// one), creating the file when missing. Every connection has foreign keys on,
// extended result codes, WAL journal mode for files, and the busy timeout of
// `options`.
std::unique_ptr<Connection> open_sqlite(const std::string& path, const ConnectOptions& options);

}  // namespace platform
