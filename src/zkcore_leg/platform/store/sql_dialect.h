#pragma once
// The SQL that differs from one store to another. The layers above write the
// rest of their SQL once, for every store, and ask the connection's dialect
// (Connection::sql()) for these parts, so that they never ask which store
// they are on. Each driver folder holds its store's dialect.
//
// A dialect only writes text: it runs nothing and holds no state, so one
// object serves every connection to its store, from any thread, for the
// whole program. The identifiers it is given (table, column and alias names,
// column expressions) are the caller's own and go into the text as they are;
// values never do: they are bound, and each statement says what it binds.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

// The kinds of value a column is made to hold.
enum class ColumnType {
  text,
  boolean,
  integer,  // 32-bit
  small_integer,
  big_integer,  // 64-bit, as ids are
  floating,
  timestamp,
  ip,  // an address, or an address with its prefix length
  json,
  text_array,
};

class SqlDialect {
 public:
  virtual ~SqlDialect() = default;

  // ---- Tables

  // The SQL type of a column of `type`; a text column's `max_length` (in
  // characters) is written into the type where the store checks it.
  virtual std::string column_type(ColumnType type, std::optional<std::size_t> max_length) const = 0;
  // The definition of a table's key column `id`: an integer that the store
  // gives a row inserted without one, ascending and never given twice.
  virtual std::string_view identity_column() const = 0;
  // A query of every table of the store (on PostgreSQL, of the current
  // schema) with its columns: a row (table, column) for each column, and
  // (table, NULL) for a table without any.
  virtual std::string_view table_columns() const = 0;
  // The statement that creates `table` when it is missing, with a text
  // primary key `key` and a JSON column `value`, not null, for data that
  // may be lost: on PostgreSQL an UNLOGGED table, faster to write and
  // emptied after a crash of the server.
  virtual std::string create_key_value_table(std::string_view table) const = 0;

  // ---- Queries

  // An expression giving the address family (4 or 6) of the IP column
  // expression `column`, NULL where it is NULL.
  virtual std::string ip_family(std::string_view column) const = 0;
  // A condition that holds where the text array column expression `column`
  // holds every element of `wanted` (always, for none); appends the values
  // it binds, in order, to `params`.
  virtual std::string array_contains(std::string_view column, const TextArray& wanted,
                                     std::vector<Value>& params) const = 0;
  // The clause (with its leading space) that ends a SELECT so that the rows
  // it reads of the tables `aliases` stay locked until the transaction ends;
  // empty where the open transaction holds them locked already.
  virtual std::string row_lock(std::span<const std::string> aliases) const = 0;

  // ---- Transactions

  // A statement, binding one text (a lock's name), that waits for the lock
  // of that name in the current schema and holds it until the transaction
  // ends; none where every write transaction holds the store's one write
  // lock from its start (SQLite's BEGIN IMMEDIATE).
  virtual std::optional<std::string_view> transaction_lock() const = 0;
  // The statement that defers the checks of deferrable foreign keys until
  // the open transaction commits.
  virtual std::string_view defer_foreign_keys() const = 0;
  // A statement, binding `table`'s name, that moves the generator of
  // `table`'s id column past the largest id stored, after rows were inserted
  // with ids of their own; none where the store does that by itself.
  virtual std::optional<std::string> advance_identity(std::string_view table) const = 0;
};

}  // namespace zkcore::platform
