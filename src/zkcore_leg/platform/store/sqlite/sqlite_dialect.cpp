/*
 * Supplies the SQL text that varies by database, in SQLite's form, through one shared object
 * without state. Its methods return fixed text or format a name into a template. Table and column
 * names go in as given, so callers pass them ready for use in SQL, while array elements are bound
 * through `params`.
 */
#include "zkcore_leg/platform/store/sqlite/sqlite_dialect.h"

#include <fmt/format.h>

namespace zkcore::platform {
namespace {

class SqliteDialect final : public SqlDialect {
 public:
  std::string column_type(ColumnType type, std::optional<std::size_t>) const override {
    switch (type) {
      case ColumnType::boolean:
      case ColumnType::integer:
      case ColumnType::small_integer:
      case ColumnType::big_integer:
        return "integer";
      case ColumnType::floating:
        return "real";
      case ColumnType::text:
      case ColumnType::timestamp:
      case ColumnType::ip:
      case ColumnType::json:
      case ColumnType::text_array:
        return "text";
    }
    // Reached only by a value outside the cases above.
    return "text";
  }

  // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY column.
  std::string_view identity_column() const override { return "id integer PRIMARY KEY AUTOINCREMENT"; }

  std::string_view table_columns() const override {
    return "SELECT m.name, c.name FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS c WHERE m.type = 'table'";
  }

  std::string create_key_value_table(std::string_view table) const override {
    return fmt::format("CREATE TABLE IF NOT EXISTS {} (key TEXT PRIMARY KEY, value TEXT NOT NULL)", table);
  }

  // An address in text form is IPv6 exactly when it has a colon.
  std::string ip_family(std::string_view column) const override {
    // NULL is tested first because `instr` of NULL is NULL, which would fall through to ELSE and
    // give 4.
    return fmt::format("(CASE WHEN {0} IS NULL THEN NULL WHEN instr({0}, ':') > 0 THEN 6 ELSE 4 END)", column);
  }

  // The array is stored as a JSON list of texts.
  std::string array_contains(std::string_view column, const TextArray& wanted,
                             std::vector<Value>& params) const override {
    // Every array contains all of no elements.
    if (wanted.empty()) return "1 = 1";
    std::string out;
    for (const std::string& element : wanted) {
      if (!out.empty()) out += " AND ";
      // Two wanted texts give two EXISTS tests joined by AND and append two parameters in the same
      // order, matching the positional placeholders.
      out += fmt::format("EXISTS (SELECT 1 FROM json_each({}) WHERE json_each.value = ?)", column);
      params.emplace_back(element);
    }
    return out;
  }

  std::string row_lock(std::span<const std::string>) const override { return {}; }

  std::optional<std::string_view> transaction_lock() const override { return std::nullopt; }

  // SQLite switches this off at each COMMIT or ROLLBACK, so it has to be issued again in every
  // transaction that needs it.
  std::string_view defer_foreign_keys() const override { return "PRAGMA defer_foreign_keys = ON"; }

  // AUTOINCREMENT keeps the largest id ever stored, explicit ones included.
  std::optional<std::string> advance_identity(std::string_view) const override { return std::nullopt; }
};

}  // namespace

const SqlDialect& sqlite_dialect() {
  static const SqliteDialect dialect;
  return dialect;
}

}  // namespace zkcore::platform
