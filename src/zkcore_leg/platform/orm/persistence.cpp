/*
 * Writes or deletes one record over the tables of its type's chain, root table first. A save walks
 * the chain and inserts or updates one row per table; the first insert of a record without an id
 * reads the new id back, and the tables after it reuse that id. A delete first looks for
 * protecting references to the record, then hands the removal to a QuerySet. Both join the
 * caller's open transaction, or open one where several statements must hold together.
 */
#include "zkcore_leg/platform/orm/persistence.h"

#include <fmt/format.h>

#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/sql_text.h"
#include "zkcore_leg/platform/orm/store_codec.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {
namespace {

struct Columns {
  std::vector<std::string> names;
  std::vector<Value> values;
};

// Takes only the fields that `table_type` itself declares, not inherited ones, which belong to
// other tables of the chain. Names and values stay in step by index.
Columns own_columns(const Record& record, const RecordType& table_type) {
  Columns out;
  for (const Field& field : table_type.fields) {
    out.names.push_back(field.column());
    out.values.push_back(to_store(field, field.get(record)));
  }
  return out;
}

// After a row was inserted with an explicit id, moves the store's id
// generator past it, so later inserts do not collide with it.
void advance_identity(Session& session, const RecordType& root) {
  Connection& connection = session.connection();
  if (std::optional<std::string> sql = connection.sql().advance_identity(root.table())) {
    connection.execute(*sql, {Value{root.table()}});
  }
}

// Without an id the store generates one, which is kept in the record; the next table of the chain
// then finds an id and inserts under the same one.
void insert_row(Session& session, Record& record, const RecordType& table_type) {
  Columns columns = own_columns(record, table_type);
  bool root = table_type.parent == nullptr;
  if (record.id) {
    columns.names.insert(columns.names.begin(), "id");
    columns.values.insert(columns.values.begin(), *record.id);
  }
  std::string sql = columns.names.empty() ? fmt::format("INSERT INTO {} DEFAULT VALUES", table_type.table())
                                          : fmt::format("INSERT INTO {} ({}) VALUES ({})", table_type.table(),
                                                        join(columns.names), placeholder_list(columns.values.size()));
  if (!record.id) {
    ResultSet result = session.connection().execute(sql + " RETURNING id", columns.values);
    record.id = as_int(result.rows.front().front());
    return;
  }
  session.connection().execute(sql, columns.values);
  if (root) advance_identity(session, table_type);
}

// Updates the row of `table_type`; returns whether it exists.
bool update_row(Session& session, const Record& record, const RecordType& table_type) {
  Columns columns = own_columns(record, table_type);
  // The id goes last because its placeholder, in the WHERE clause, comes after those of the SET
  // list.
  columns.values.emplace_back(*record.id);
  // A type that declares no fields has nothing to SET, so a plain read tells whether its row
  // exists.
  if (columns.names.empty()) {
    return !session.connection()
                .execute(fmt::format("SELECT 1 FROM {} WHERE id = ?", table_type.table()), columns.values)
                .rows.empty();
  }
  for (auto& name : columns.names) name += " = ?";
  std::string sql = fmt::format("UPDATE {} SET {} WHERE id = ?", table_type.table(), join(columns.names));
  return session.connection().execute(sql, columns.values).affected > 0;
}

void write_chain(Session& session, Record& record, const SaveOptions& options) {
  // Decided once, before the loop: the first insert sets the id, and testing it again for the next
  // table would wrongly choose an update.
  bool insert = !record.id || options.force_insert;
  for (const RecordType* table_type : record.type().chain()) {
    if (insert) {
      insert_row(session, record, *table_type);
      continue;
    }
    // Checked table by table, so a record whose root row exists but whose subtype row is missing
    // gets the first updated and the second inserted.
    if (update_row(session, record, *table_type)) continue;
    if (options.force_update) {
      throw StoreError(fmt::format("{} {} was not updated: it is no longer stored", record.type().name, *record.id));
    }
    insert_row(session, record, *table_type);
  }
}

void refuse_if_protected(Session& session, const Record& record) {
  const Registry& registry = session.registry();
  for (const RecordType* referrer : registry.types()) {
    for (const Field& field : referrer->fields) {
      if (field.kind != FieldKind::reference || field.options.on_delete != OnDelete::protect) continue;
      // A reference to the record's own type or to one of its ancestors counts, since the record
      // can be the target of either.
      if (!record.type().is_a(registry.target_of(*referrer, field))) continue;
      if (auto holder = QuerySet(session, *referrer).filter(field.name, *record.id).first()) {
        throw ProtectedError(fmt::format("cannot delete {} {}: {} {} refers to it through '{}'", record.type().name,
                                         *record.id, referrer->name, *holder->id, field.name));
      }
    }
  }
}

}  // namespace

void save_record(Record& record, const SaveOptions& options) {
  Session& session = record.session();
  record.load_deferred();  // never the defaults of fields not read over stored values
  std::optional<std::int64_t> id_before = record.id;
  try {
    // A type with a parent needs several writes, and a failure between them must not leave half a
    // chain behind.
    if (record.type().parent != nullptr && !session.in_transaction()) {
      session.atomic([&] { write_chain(session, record, options); });
    } else {
      write_chain(session, record, options);
    }
  } catch (...) {
    record.id = id_before;  // an id the store did not keep is no id
    throw;
  }
}

bool delete_record(Record& record) {
  Session& session = record.session();
  if (!record.id) throw ValueError(record.type().name + " cannot be deleted: it was never stored");
  auto remove = [&] {
    refuse_if_protected(session, record);
    return QuerySet(session, record.type()).filter("pk", *record.id).remove() > 0;
  };
  // The check for referrers and the delete run in the same transaction.
  return session.in_transaction() ? remove() : session.atomic(remove);
}

}  // namespace zkcore::platform
