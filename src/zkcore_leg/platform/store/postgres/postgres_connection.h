#pragma once
#include <memory>
#include <string>

#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

// Opens a PostgreSQL connection for the libpq URL `url`. The session runs in
// UTC, so timestamps read back as UTC.
std::unique_ptr<Connection> open_postgres(const std::string& url, const ConnectOptions& options);

}  // namespace zkcore::platform
