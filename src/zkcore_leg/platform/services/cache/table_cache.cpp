#include "zkcore_leg/platform/services/cache/table_cache.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {
namespace {

constexpr std::string_view kTable = "legctl_cache";

bool table_exists(Connection& db) {
  for (const Row& row : db.execute(db.sql().table_columns()).rows) {
    if (as_text(row.at(0)) == kTable) return true;
  }
  return false;
}

// PostgreSQL checks IF NOT EXISTS before it creates: of two sessions creating
// the table at once, the second fails on the catalog's unique index (or with
// "relation already exists") once the first commits. The table is there then,
// which is all that was asked.
void create_table(Connection& db) {
  try {
    db.execute(db.sql().create_key_value_table(kTable));
  } catch (const ConnectionLost&) {
    throw;
  } catch (const StoreError&) {
    if (!table_exists(db)) throw;
  }
}

// A SQLite cache is a file of its own, made when first needed.
ConnectOptions creating(ConnectOptions options) {
  options.create_missing = true;
  return options;
}

class TableCache final : public SharedCache {
 public:
  TableCache(std::string url, const ConnectOptions& options, bool in_store)
      : url_(std::move(url)), options_(creating(options)), in_store_(in_store), connection_(connect(url_, options_)) {
    create_table(*connection_);
  }

  nlohmann::json get_cache(std::string_view key) override { return table_cache_value(run(table_cache_read(key))); }

  void update_cache(std::string_view key, const nlohmann::json& value) override { run(table_cache_write(key, value)); }

  bool in_store_table() const override { return in_store_; }

  bool cache_exists(std::string_view key) override {
    return !run("SELECT 1 FROM legctl_cache WHERE key = ?", std::vector<Value>{std::string(key)}).rows.empty();
  }

  void cache_clear() override { run("DELETE FROM legctl_cache", std::span<const Value>{}); }

  StatementCounts counts() const override {
    std::lock_guard guard(mutex_);
    StatementCounts total = dropped_;
    if (connection_) total += connection_->counts();
    return total;
  }

 private:
  ResultSet run(const PipelinedStatement& statement) { return run(statement.sql, statement.params); }

  // A lost connection is dropped, so that the next call opens a new one.
  ResultSet run(std::string_view sql, std::span<const Value> params) {
    std::lock_guard guard(mutex_);
    if (!connection_) connection_ = connect(url_, options_);
    try {
      return connection_->execute(sql, params);
    } catch (const ConnectionLost&) {
      dropped_ += connection_->counts();
      connection_.reset();
      throw;
    }
  }

  const std::string url_;
  const ConnectOptions options_;
  const bool in_store_;
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  StatementCounts dropped_;  // sent on the connections lost before this one
};

}  // namespace

std::unique_ptr<SharedCache> open_table_cache(const std::string& url, const ConnectOptions& options, bool in_store) {
  return std::make_unique<TableCache>(url, options, in_store);
}

PipelinedStatement table_cache_read(std::string_view key) {
  return {.sql = "SELECT value FROM legctl_cache WHERE key = ?", .params = {std::string(key)}, .chained = false};
}

nlohmann::json table_cache_value(const ResultSet& read) {
  if (read.rows.empty()) return nlohmann::json::array();
  return nlohmann::json::parse(as_text(read.rows[0][0]));
}

PipelinedStatement table_cache_write(std::string_view key, const nlohmann::json& value) {
  return {
      .sql =
          "INSERT INTO legctl_cache (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      .params = {std::string(key), value.dump()},
      .chained = false};
}

// jsonb's "-" drops the element at a position; the subquery finds the first
// position holding `element`, and the condition keeps a value without it
// untouched.
PipelinedStatement table_cache_remove_element(std::string_view key, const nlohmann::json& element) {
  return {.sql =
              "UPDATE legctl_cache SET value = value - (SELECT (e.position - 1)::int FROM "
              "jsonb_array_elements(value) WITH ORDINALITY AS e(element, position) WHERE e.element = ?::jsonb "
              "ORDER BY e.position LIMIT 1) WHERE key = ? AND jsonb_typeof(value) = 'array' AND EXISTS (SELECT 1 "
              "FROM jsonb_array_elements(value) AS e(element) WHERE e.element = ?::jsonb)",
          .params = {element.dump(), std::string(key), element.dump()},
          .chained = false};
}

}  // namespace zkcore::platform
