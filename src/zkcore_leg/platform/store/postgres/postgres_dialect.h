#pragma once
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {

// PostgreSQL's SQL: native column types (boolean, timestamptz, inet, json,
// text[]), identity columns, row locks with FOR UPDATE and transaction-level
// advisory locks. The object lives as long as the program.
const SqlDialect& postgres_dialect();

}  // namespace zkcore::platform
