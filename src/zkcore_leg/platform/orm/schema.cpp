/*
 * Turns the registered record types into SQL tables and compares a store with them.
 * `creation_order` sorts the types and `create_table_statements` writes the SQL for one of them;
 * `migrate` runs those statements for tables the store lacks. `migrate` and `schema_problems` both
 * work from a single reading of the store's tables and columns, taken before anything is created.
 * The version lives in a table of its own, outside the registry, which `require_schema_version`
 * queries directly and `migrate` fills last.
 */
#include "zkcore_leg/platform/orm/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "zkcore_leg/platform/orm/sql_text.h"
#include "zkcore_leg/platform/store/constraint_names.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {
namespace {

// The kind of column a field is stored in.
ColumnType column_type_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
    case FieldKind::long_text:
      return ColumnType::text;
    case FieldKind::boolean:
    case FieldKind::nullable_boolean:
      return ColumnType::boolean;
    case FieldKind::integer:
    case FieldKind::positive_integer:
      return ColumnType::integer;
    case FieldKind::positive_small_integer:
      return ColumnType::small_integer;
    case FieldKind::big_integer:
    // A reference column stores the target's id, so it takes the same type that `id_definition`
    // gives a subtype's id.
    case FieldKind::reference:
      return ColumnType::big_integer;
    case FieldKind::floating:
      return ColumnType::floating;
    case FieldKind::timestamp:
      return ColumnType::timestamp;
    case FieldKind::ip_address:
    case FieldKind::ip_interface:
      return ColumnType::ip;
    case FieldKind::json:
      return ColumnType::json;
    case FieldKind::text_array:
      return ColumnType::text_array;
  }
  return ColumnType::text;
}

// A long text has no bound, whatever its options say.
std::string column_type(const Field& field, const SqlDialect& sql) {
  std::optional<std::size_t> max_length = field.kind == FieldKind::text ? field.options.max_length : std::nullopt;
  return sql.column_type(column_type_of(field.kind), max_length);
}

std::string on_delete_action(OnDelete action) {
  switch (action) {
    case OnDelete::cascade:
      return "CASCADE";
    case OnDelete::protect:
      return "RESTRICT";
    case OnDelete::set_null:
      return "SET NULL";
  }
  // A value outside the enumerators falls back to refusing the deletion.
  return "RESTRICT";
}

std::string column_definition(const Field& field, const SqlDialect& sql) {
  std::string out = field.column() + " " + column_type(field, sql);
  if (!field.options.null) out += " NOT NULL";
  bool non_negative = field.kind == FieldKind::positive_integer || field.kind == FieldKind::positive_small_integer;
  // Zero passes in spite of the kinds' names. In a nullable column NULL passes too, because SQL
  // rejects a row only when the check is false, not when it is unknown.
  if (non_negative) out += fmt::format(" CHECK ({} >= 0)", field.column());
  return out;
}

// A subtype's row has the id of its parent's row.
std::string id_definition(const RecordType& type, const SqlDialect& sql) {
  if (type.parent) {
    return fmt::format("id {} PRIMARY KEY REFERENCES {}(id) ON DELETE CASCADE",
                       sql.column_type(ColumnType::big_integer, std::nullopt), type.parent->table());
  }
  return std::string(sql.identity_column());
}

// Descriptors name fields, but constraints need columns. An unknown name throws while the
// statements are still being built, before any of them has run for this type.
std::vector<std::string> column_names(const RecordType& type, const std::vector<std::string>& field_names) {
  std::vector<std::string> out;
  for (const auto& name : field_names) {
    const Field* field = type.find_field(name);
    if (!field) throw std::logic_error(type.label() + " declares unknown field '" + name + "' unique");
    out.push_back(field->column());
  }
  return out;
}

constexpr const char* kSchemaTable = "legctl_schema";

// Every table of the store (in the current schema on PostgreSQL) with its
// columns, in one query.
using StoredTables = std::map<std::string, std::set<std::string>>;

StoredTables stored_tables(Connection& connection) {
  StoredTables out;
  for (const Row& row : connection.execute(connection.sql().table_columns()).rows) {
    // The entry is made even when the row has no column name, so a table without columns still
    // counts as present.
    std::set<std::string>& columns = out[as_text(row.at(0))];
    if (!is_null(row.at(1))) columns.insert(as_text(row.at(1)));
  }
  return out;
}

// "T.c" for each column that a table of the store lacks, in creation order;
// tables the store does not have are left out.
std::vector<std::string> missing_columns(const Registry& registry, const StoredTables& stored) {
  std::vector<std::string> out;
  for (const RecordType* type : creation_order(registry)) {
    auto table = stored.find(type->table());
    if (table == stored.end()) continue;
    auto lacks = [&](const std::string& column) {
      if (!table->second.contains(column)) out.push_back(type->table() + "." + column);
    };
    // The id is not among the declared fields, so it is checked separately.
    lacks("id");
    for (const Field& field : type->fields) lacks(field.column());
  }
  return out;
}

// The schema table must exist, or the query itself fails. An empty table gives nullopt, which
// callers treat as a store without a recorded version.
std::optional<int> stored_version(Connection& connection) {
  ResultSet stored = connection.execute(std::string("SELECT version FROM ") + kSchemaTable);
  if (stored.rows.empty()) return std::nullopt;
  return static_cast<int>(as_int(stored.rows.front().front()));
}

// Meant for versions that differ. With `kSchemaVersion` at 2, a stored 3 asks for a newer program
// and a stored 1 asks for a migration.
std::string version_mismatch(int stored) {
  return stored > kSchemaVersion
             ? fmt::format("the store's schema version {} is newer than this program's ({}); upgrade legctl", stored,
                           kSchemaVersion)
             : fmt::format("the store's schema version {} is older than this program's ({}); run `legctl migrate`",
                           stored, kSchemaVersion);
}

// Makes the migrations of one store wait for each other. SQLite's BEGIN
// IMMEDIATE has taken the database's write lock already; on PostgreSQL two
// transactions creating the same table at once collide in the catalog, so a
// transaction-level lock, one per schema, orders them. Each migration then
// reads the tables after the one before it committed.
void serialise_migrations(Connection& connection) {
  // The store appends the schema's name to the lock's: with the space, the
  // key is the one earlier releases took.
  if (std::optional<std::string_view> lock = connection.sql().transaction_lock()) {
    connection.execute(*lock, {Value{std::string("legctl migrate ")}});
  }
}

}  // namespace

// Covers only the fields the type declares itself; inherited ones are in the parents' tables,
// reached through the shared id.
std::vector<std::string> create_table_statements(const Registry& registry, const RecordType& type,
                                                 const SqlDialect& sql) {
  std::string table = type.table();
  std::vector<std::string> definitions{id_definition(type, sql)};
  std::vector<std::string> indexes;
  for (const Field& field : type.fields) definitions.push_back(column_definition(field, sql));
  // Constraints are gathered in passes of their own because SQLite accepts table constraints only
  // after all the column definitions.
  for (const Field& field : type.fields) {
    if (field.options.unique) {
      definitions.push_back(
          fmt::format("CONSTRAINT {} UNIQUE ({})", unique_constraint_name(table, {field.column()}), field.column()));
    }
  }
  for (const auto& names : type.unique_together) {
    std::vector<std::string> columns = column_names(type, names);
    definitions.push_back(
        fmt::format("CONSTRAINT {} UNIQUE ({})", unique_constraint_name(table, columns), join(columns)));
  }
  for (const Field& field : type.fields) {
    if (field.kind != FieldKind::reference) continue;
    // The key is checked immediately unless a transaction defers it.
    definitions.push_back(
        fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}(id) ON DELETE {} DEFERRABLE INITIALLY IMMEDIATE",
                    foreign_key_constraint_name(table, field.column()), field.column(),
                    registry.target_of(type, field).table(), on_delete_action(field.options.on_delete)));
    // Neither PostgreSQL nor SQLite indexes the referencing column by itself; without an index,
    // deleting a target row would scan this whole table. Indexes are kept apart because they can
    // be created only once the table exists.
    indexes.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})", index_name(table, field.column()), table,
                                  field.column()));
  }
  std::vector<std::string> out{
      fmt::format("CREATE TABLE IF NOT EXISTS {} (\n  {}\n)", table, join(definitions, ",\n  "))};
  out.insert(out.end(), indexes.begin(), indexes.end());
  return out;
}

std::vector<const RecordType*> creation_order(const Registry& registry) {
  std::vector<const RecordType*> order;
  std::set<const RecordType*> visiting;
  // Visits parents and reference targets before adding the type itself, so if B refers to A but
  // was registered first, the order is still A, B. The lambda receives itself as `self` in order
  // to recurse.
  auto visit = [&](auto& self, const RecordType* type) -> void {
    // `visiting` is never cleared, so a type that refers to itself ends the recursion here instead
    // of looping.
    if (std::find(order.begin(), order.end(), type) != order.end() || visiting.contains(type)) return;
    visiting.insert(type);
    if (type->parent) self(self, type->parent);
    for (const Field& field : type->fields) {
      if (field.kind == FieldKind::reference) self(self, &registry.target_of(*type, field));
    }
    order.push_back(type);
  };
  for (const RecordType* type : registry.types()) visit(visit, type);
  return order;
}

MigrationReport migrate(Session& session) {
  MigrationReport report;
  Connection& connection = session.connection();
  // An exception from any step below rolls back every table created so far, along with the
  // version.
  session.atomic([&] {
    // The lock must come before the tables are read; otherwise a migration that had to wait would
    // act on a list made before the other one committed.
    serialise_migrations(connection);
    StoredTables stored = stored_tables(connection);
    if (!stored.contains(kSchemaTable)) {
      connection.execute(std::string("CREATE TABLE ") + kSchemaTable + " (version integer NOT NULL)");
      report.created_tables.emplace_back(kSchemaTable);
    }
    // Read after the schema table is sure to exist. A new table has no row yet, so the version is
    // empty and is reported as 0.
    std::optional<int> version = stored_version(connection);
    report.previous_version = version.value_or(0);
    if (report.previous_version > kSchemaVersion) throw StoreError(version_mismatch(report.previous_version));
    // Checked before any record table is created. Tables missing altogether are not reported here,
    // since the loop below creates them whole.
    std::vector<std::string> lacking = missing_columns(session.registry(), stored);
    if (!lacking.empty()) {
      throw StoreError(fmt::format(
          "the store's tables lack columns of schema version {}: {}; migrate creates missing tables, it does not "
          "change existing ones",
          kSchemaVersion, join(lacking)));
    }
    for (const RecordType* type : creation_order(session.registry())) {
      // `stored` is the list from before this migration, so a table already there is neither
      // recreated nor reported as created.
      if (stored.contains(type->table())) continue;
      for (const auto& statement : create_table_statements(session.registry(), *type, connection.sql())) {
        connection.execute(statement);
      }
      report.created_tables.push_back(type->table());
    }
    // A store without a version gets a row, an older one has its row updated, say from 1 to 2, and
    // a current one is not written to. Newer versions were refused above.
    if (!version) {
      connection.execute(std::string("INSERT INTO ") + kSchemaTable + " (version) VALUES (?)",
                         {Value{std::int64_t{kSchemaVersion}}});
    } else if (*version != kSchemaVersion) {
      connection.execute(std::string("UPDATE ") + kSchemaTable + " SET version = ?",
                         {Value{std::int64_t{kSchemaVersion}}});
    }
  });
  return report;
}

std::vector<std::string> schema_problems(Session& session) {
  Connection& connection = session.connection();
  StoredTables stored = stored_tables(connection);
  std::vector<std::string> out;
  // The version is read only when its table exists, because the query would fail without it.
  if (!stored.contains(kSchemaTable)) {
    out.push_back(std::string("missing table ") + kSchemaTable);
  } else if (std::optional<int> version = stored_version(connection); !version) {
    out.emplace_back("no schema version recorded");
  } else if (*version != kSchemaVersion) {
    out.push_back(fmt::format("recorded schema version {}", *version));
  }
  for (const RecordType* type : creation_order(session.registry())) {
    if (!stored.contains(type->table())) out.push_back("missing table " + type->table());
  }
  // Columns of absent tables are not listed, so a missing table is reported once rather than once
  // more for each of its columns.
  for (const std::string& column : missing_columns(session.registry(), stored)) {
    out.push_back("missing column " + column);
  }
  return out;
}

void require_schema_version(Connection& connection) {
  std::optional<int> version;
  try {
    version = stored_version(connection);
  } catch (const ConnectionLost&) {
    // A lost connection or a busy store says nothing about whether a schema exists, so these
    // errors pass on without a second query.
    throw;
  } catch (const StoreBusy&) {
    throw;
  } catch (const StoreError&) {
    // The failure is swallowed only when the schema table is absent; `version` then stays empty
    // and the store is reported as having no schema. If the table exists, something else went
    // wrong and the original error goes on.
    if (stored_tables(connection).contains(kSchemaTable)) throw;
  }
  if (!version) throw StoreError("the store has no schema; run `legctl migrate`");
  if (*version != kSchemaVersion) throw StoreError(version_mismatch(*version));
}

}  // namespace zkcore::platform
