#pragma once
// Creating the store's tables from the registered record types, for either
// dialect. `migrate` is idempotent: it creates what is missing, records the
// schema version, and refuses a store written by a newer schema.

#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/session.h"

namespace platform {

// Bumped whenever the tables a release creates change shape.
inline constexpr int kSchemaVersion = 1;

struct MigrationReport {
  int previous_version = 0;  // 0: the store was empty
  int version = kSchemaVersion;
  std::vector<std::string> created_tables;
};

// Creates every missing table (and its indexes) in one transaction. Throws
// StoreError when the store's schema version is newer than this program's.
MigrationReport migrate(Session& session);

// The statements that create the table of `type` and its indexes.
std::vector<std::string> create_table_statements(const Registry& registry, const RecordType& type, Dialect dialect);

// The registered types in an order in which each type's table is created
// after the tables it refers to.
std::vector<const RecordType*> creation_order(const Registry& registry);

}  // namespace platform
