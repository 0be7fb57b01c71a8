#pragma once
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {

// SQLite's SQL: dynamic column types (integer, real, text), ISO-8601 text
// for timestamps, JSON text for arrays, and no row locks, since a write
// transaction holds the database's one write lock from BEGIN IMMEDIATE on.
// The object lives as long as the program.
const SqlDialect& sqlite_dialect();

}  // namespace zkcore::platform
