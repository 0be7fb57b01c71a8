#include "zkcore_leg/platform/services/cache/table_cache.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace platform {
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
  TableCache(std::string url, const ConnectOptions& options)
      : url_(std::move(url)), options_(creating(options)), connection_(connect(url_, options_)) {
    create_table(*connection_);
  }

  nlohmann::json get_cache(std::string_view key) override {
    ResultSet result = run("SELECT value FROM legctl_cache WHERE key = ?", {std::string(key)});
    if (result.rows.empty()) return nlohmann::json::array();
    return nlohmann::json::parse(as_text(result.rows[0][0]));
  }

  void update_cache(std::string_view key, const nlohmann::json& value) override {
    run("INSERT INTO legctl_cache (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {std::string(key), value.dump()});
  }

  bool cache_exists(std::string_view key) override {
    return !run("SELECT 1 FROM legctl_cache WHERE key = ?", {std::string(key)}).rows.empty();
  }

  void cache_clear() override { run("DELETE FROM legctl_cache", {}); }

  StatementCounts counts() const override {
    std::lock_guard guard(mutex_);
    StatementCounts total = dropped_;
    if (connection_) total += connection_->counts();
    return total;
  }

 private:
  // A lost connection is dropped, so that the next call opens a new one.
  ResultSet run(std::string_view sql, std::initializer_list<Value> params) {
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
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  StatementCounts dropped_;  // sent on the connections lost before this one
};

}  // namespace

std::unique_ptr<SharedCache> open_table_cache(const std::string& url, const ConnectOptions& options) {
  return std::make_unique<TableCache>(url, options);
}

}  // namespace platform
