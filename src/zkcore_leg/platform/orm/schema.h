#pragma once
// Creating the store's tables from the registered record types, for any
// store, and checking a store against them. `migrate` is idempotent: it
// creates what is missing, records the schema version, and refuses a store
// written by a newer schema.

#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {

// Bumped whenever the tables a release creates change shape.
inline constexpr int kSchemaVersion = 2;

struct MigrationReport {
  int previous_version = 0;  // 0: the store was empty
  int version = kSchemaVersion;
  std::vector<std::string> created_tables;
};

// Brings the store to this program's schema in one transaction: creates every
// missing table (and its indexes) and records the schema version. Migrations
// of one store run one at a time (an advisory lock on PostgreSQL, the write
// lock on SQLite), so one that waited for another finds the work done.
// Throws StoreError, changing nothing, when the store's schema version is
// newer than this program's, or when a table that exists lacks a column:
// migrate creates tables, it does not change them.
MigrationReport migrate(Session& session);

// What keeps the store from matching this program's schema: a schema version
// other than this program's ("recorded schema version N", "no schema version
// recorded"), then each "missing table T", then each "missing column T.c" of
// the tables it has, both in creation order. Empty for a current store.
// Changes nothing.
std::vector<std::string> schema_problems(Session& session);

// Throws StoreError unless the store records this program's schema version:
// "the store has no schema; run `legctl migrate`" when it records none, and a
// message naming both versions when it records another. One query when the
// store is current. Runs outside a transaction (on PostgreSQL a failed
// statement would end the transaction).
void require_schema_version(Connection& connection);

// The statements that create the table of `type` and its indexes, in the SQL
// of `sql`.
std::vector<std::string> create_table_statements(const Registry& registry, const RecordType& type,
                                                 const SqlDialect& sql);

// The registered types in an order in which each type's table is created
// after the tables it refers to.
std::vector<const RecordType*> creation_order(const Registry& registry);

}  // namespace zkcore::platform
