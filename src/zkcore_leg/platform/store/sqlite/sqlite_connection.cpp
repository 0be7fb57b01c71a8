#include "zkcore_leg/platform/store/sqlite/sqlite_connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zkcore_leg/platform/store/constraint_names.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/owner_only_file.h"
#include "zkcore_leg/platform/store/sqlite/sqlite_dialect.h"

namespace zkcore::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepared statements by SQL text. When full, the least recently used one is
// finalized to make room, so a program that builds many distinct statements
// does not hold them all.
class StatementCache {
 public:
  static constexpr std::size_t capacity = 128;

  sqlite3_stmt* find(std::string_view sql) {
    auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->statement.get();
  }

  sqlite3_stmt* add(std::string sql, StatementPtr statement) {
    if (entries_.size() == capacity) {
      index_.erase(entries_.back().sql);
      entries_.pop_back();
    }
    entries_.push_front({std::move(sql), std::move(statement)});
    index_.emplace(entries_.front().sql, entries_.begin());
    return entries_.front().statement.get();
  }

 private:
  struct Entry {
    std::string sql;
    StatementPtr statement;
  };
  std::list<Entry> entries_;  // most recently used first; the index keys view into its texts
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// Leaves a cached statement ready for its next use, also when binding or
// stepping threw.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

bool only_separators(std::string_view text) { return text.find_first_not_of(" \t\r\n;") == std::string_view::npos; }

bool is_identifier(std::string_view text) {
  auto word_char = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  return std::all_of(text.begin(), text.end(), word_char);
}

// ---- Constraint names from SQLite's messages --------------------------------
// SQLite names the columns of a violated constraint, not the constraint:
// "UNIQUE constraint failed: T.c1, T.c2", "NOT NULL constraint failed: T.c",
// "CHECK constraint failed: name". The names are rebuilt with the rule the
// schema declares them with.

std::string_view detail_of(std::string_view message) {
  auto colon = message.find(": ");
  return colon == std::string_view::npos ? std::string_view() : message.substr(colon + 2);
}

std::pair<std::string_view, std::string_view> split_table_column(std::string_view qualified) {
  auto dot = qualified.find('.');
  if (dot == std::string_view::npos) return {std::string_view(), qualified};
  return {qualified.substr(0, dot), qualified.substr(dot + 1)};
}

std::string unique_name(std::string_view detail) {
  // A unique index over expressions is reported by its own name: "index 'name'".
  if (detail.starts_with("index '") && detail.ends_with("'")) return std::string(detail.substr(7, detail.size() - 8));
  std::string_view table;
  std::vector<std::string> columns;
  while (!detail.empty()) {
    auto comma = detail.find(", ");
    auto [t, column] = split_table_column(detail.substr(0, comma));
    table = t;
    columns.emplace_back(column);
    detail = comma == std::string_view::npos ? std::string_view() : detail.substr(comma + 2);
  }
  return unique_constraint_name(table, columns);
}

std::string not_null_name(std::string_view detail) {
  auto [table, column] = split_table_column(detail);
  return not_null_constraint_name(table, column);
}

// A named check is reported by its name; an unnamed one by its expression,
// which names nothing.
std::string check_name(std::string_view detail) { return is_identifier(detail) ? std::string(detail) : std::string(); }

std::string constraint_named_in(int code, std::string_view message) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return unique_name(detail_of(message));
    case SQLITE_CONSTRAINT_NOTNULL:
      return not_null_name(detail_of(message));
    case SQLITE_CONSTRAINT_CHECK:
      return check_name(detail_of(message));
    default:  // a foreign key (SQLite does not say which), a trigger's RAISE
      return {};
  }
}

// ---- Values in and out ---------------------------------------------------------

std::string json_array_text(const TextArray& array, int index) {
  try {
    return nlohmann::json(array).dump();
  } catch (const nlohmann::json::exception&) {
    throw StoreError(fmt::format("parameter {} is a text array holding text that is not valid UTF-8", index));
  }
}

class Binder {
 public:
  Binder(sqlite3_stmt* statement, int index) : statement_(statement), index_(index) {}

  int operator()(std::monostate) const { return sqlite3_bind_null(statement_, index_); }
  int operator()(bool b) const { return sqlite3_bind_int64(statement_, index_, b ? 1 : 0); }
  int operator()(std::int64_t i) const { return sqlite3_bind_int64(statement_, index_, i); }
  int operator()(double d) const {
    if (!std::isfinite(d)) {
      throw StoreError(fmt::format("parameter {} is not a finite number; SQLite would store it as NULL", index_));
    }
    return sqlite3_bind_double(statement_, index_, d);
  }
  // The caller's text outlives the statement's use: bindings are cleared
  // before execute returns.
  int operator()(const std::string& s) const {
    return sqlite3_bind_text64(statement_, index_, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  int operator()(Timestamp t) const { return bind_copy(format_timestamp(t)); }
  int operator()(const TextArray& a) const { return bind_copy(json_array_text(a, index_)); }

 private:
  int bind_copy(const std::string& s) const {
    return sqlite3_bind_text64(statement_, index_, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  sqlite3_stmt* statement_;
  int index_;
};

std::string bytes_of(const void* data, int size) {
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Value read_column(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(statement, column);
      return bytes_of(text, sqlite3_column_bytes(statement, column));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(statement, column);
      return bytes_of(blob, sqlite3_column_bytes(statement, column));
    }
    default:
      return std::monostate{};
  }
}

// The current row of `statement` into `row`, emptied first: a row read
// into the same Row as the one before it reuses its storage.
void read_row_into(sqlite3_stmt* statement, Row& row) {
  row.clear();
  int count = sqlite3_column_count(statement);
  row.reserve(static_cast<std::size_t>(count));
  for (int column = 0; column < count; ++column) row.push_back(read_column(statement, column));
}

std::vector<std::string> column_names(sqlite3_stmt* statement) {
  std::vector<std::string> names;
  int count = sqlite3_column_count(statement);
  names.reserve(static_cast<std::size_t>(count));
  for (int column = 0; column < count; ++column) names.emplace_back(sqlite3_column_name(statement, column));
  return names;
}

// ---- The connection --------------------------------------------------------------

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, const ConnectOptions& options)
      : busy_timeout_ms_(options.busy_timeout_ms), deadline_(options.deadline), path_(path) {
    if (path.empty()) throw StoreError("no SQLite database path given");
    bool is_file = path != ":memory:";
    if (is_file && options.create_missing) create_owner_only(path);
    // SQLite never creates the file itself: it would make it world-readable
    // (its default mode 0644 is set whatever the umask), and its -wal and
    // -shm files take the database file's mode.
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(db);
    if (code != SQLITE_OK) {
      if (code == SQLITE_CANTOPEN && db && sqlite3_system_errno(db) == ENOENT) {
        throw StoreError(fmt::format(
            "the SQLite store '{}' does not exist; check the path, or run `legctl migrate` to create it", path));
      }
      throw StoreError(
          fmt::format("cannot open SQLite database '{}': {}", path, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
    }
    if (is_file) file_ = identity_of(path);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms_);
    try {
      configure(is_file);
    } catch (const StoreBusy& e) {
      throw StoreBusy(fmt::format("cannot open SQLite database '{}': {}", path, e.what()));
    } catch (const StoreError& e) {
      throw StoreError(fmt::format("cannot open SQLite database '{}': {}", path, e.what()));
    }
  }

  Dialect dialect() const override { return Dialect::sqlite; }
  const SqlDialect& sql() const override { return sqlite_dialect(); }

  ResultSet execute(std::string_view sql, std::span<const Value> params) override {
    ++counts_.queries;
    ++counts_.round_trips;
    return run(sql, params);
  }

  void execute_each(std::string_view sql, std::span<const Value> params, const RowSink& sink) override {
    ++counts_.queries;
    ++counts_.round_trips;
    auto started = Clock::now();
    sqlite3_stmt* statement = prepared(sql, started);
    ResetOnExit reset(statement);
    bind(statement, params, sql, started);
    Row row;
    step_rows(statement, sql, started, [&] {
      read_row_into(statement, row);
      sink(row);
    });
  }

  void begin() override {
    if (in_transaction()) throw TransactionManagementError("begin inside a transaction that is already open");
    control("BEGIN IMMEDIATE");
  }
  void commit() override {
    require_transaction("commit");
    control("COMMIT");
  }
  // SQLite itself rolls a transaction back after some failures (a full disk,
  // an I/O error); rolling back what is already gone is then nothing to do.
  void rollback() override {
    if (in_transaction()) control("ROLLBACK");
  }
  void savepoint(std::string_view name) override {
    require_transaction("savepoint");
    control("SAVEPOINT " + checked_savepoint_name(name));
  }
  void release_savepoint(std::string_view name) override {
    require_transaction("release_savepoint");
    control("RELEASE SAVEPOINT " + checked_savepoint_name(name));
  }
  void rollback_to_savepoint(std::string_view name) override {
    require_transaction("rollback_to_savepoint");
    control("ROLLBACK TO SAVEPOINT " + checked_savepoint_name(name));
  }

 private:
  void configure(bool is_file) {
    run("PRAGMA foreign_keys=ON", {});
    if (!is_file) return;
    auto mode = switch_to_wal();
    if (mode.rows.size() != 1 || mode.rows[0][0] != Value{std::string("wal")}) {
      throw StoreError("the database cannot be switched to WAL journal mode");
    }
  }

  // Switching a file to WAL takes an exclusive lock without calling the busy
  // handler: a connection opened while another one switches a fresh file gets
  // SQLITE_BUSY at once. It tries again within the busy timeout.
  ResultSet switch_to_wal() {
    auto deadline = std::min(Clock::now() + std::chrono::milliseconds(busy_timeout_ms_), deadline_);
    for (;;) {
      try {
        return run("PRAGMA journal_mode=WAL", {});
      } catch (const StoreBusy&) {
        if (Clock::now() >= deadline) throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // A store is made only in a folder that exists: one whose folder is
  // missing is more likely a wrong path, or a folder its installer was to
  // make, than one to create here.
  static void create_owner_only(const std::string& path) {
    int fd = open_creating_owner_only(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      throw StoreError(fmt::format("cannot create the SQLite store '{}': its folder '{}' does not exist", path,
                                   std::filesystem::path(path).parent_path().string()));
    }
    if (fd < 0) throw StoreError(fmt::format("cannot open the SQLite store '{}': {}", path, std::strerror(errno)));
    close(fd);
  }

  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

  bool reusable() override { return !in_transaction() && (!file_ || identity_of(path_) == file_); }

  void set_deadline(ConnectOptions::Deadline deadline) override { deadline_ = deadline; }

  // The file at `path` as the system knows it (device and inode), so that a
  // file moved away or replaced since the connection opened it is told
  // apart; nullopt when there is none.
  static std::optional<std::pair<dev_t, ino_t>> identity_of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
  }

  void require_transaction(const char* operation) const {
    if (!in_transaction()) throw TransactionManagementError(fmt::format("{} outside a transaction", operation));
  }

  static std::string checked_savepoint_name(std::string_view name) {
    if (!is_identifier(name)) throw TransactionManagementError(fmt::format("invalid savepoint name '{}'", name));
    return std::string(name);
  }

  void control(const std::string& sql) {
    ++counts_.round_trips;
    run(sql, {});
  }

  // With a deadline, another connection's write lock is waited for no longer
  // than what is left of it (not at all once it has passed).
  void bound_busy_wait() {
    if (deadline_ == ConnectOptions::Deadline::max()) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    busy_wait_ms_ = static_cast<int>(std::clamp<std::int64_t>(left, 0, busy_timeout_ms_));
    sqlite3_busy_timeout(db_.get(), busy_wait_ms_);
  }

  ResultSet run(std::string_view sql, std::span<const Value> params) {
    bound_busy_wait();
    auto started = Clock::now();
    sqlite3_stmt* statement = prepared(sql, started);
    ResetOnExit reset(statement);
    bind(statement, params, sql, started);
    ResultSet result;
    result.columns = column_names(statement);
    auto changes_before = sqlite3_total_changes64(db_.get());
    step_rows(statement, sql, started, [&] { read_row_into(statement, result.rows.emplace_back()); });
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE
    // through any later statement of another kind; a statement that changed
    // no row leaves the running total alone and so affected nothing.
    if (sqlite3_total_changes64(db_.get()) != changes_before) result.affected = sqlite3_changes64(db_.get());
    return result;
  }

  // Steps `statement` to its end, calling `on_row` at each row, which it
  // reads from the statement.
  template <class OnRow>
  void step_rows(sqlite3_stmt* statement, std::string_view sql, Clock::time_point started, OnRow on_row) {
    for (;;) {
      int code = sqlite3_step(statement);
      if (code == SQLITE_DONE) return;
      if (code != SQLITE_ROW) fail(code, sql, started);
      on_row();
    }
  }

  sqlite3_stmt* prepared(std::string_view sql, Clock::time_point started) {
    if (sqlite3_stmt* cached = cache_.find(sql)) return cached;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int code =
        sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    StatementPtr statement(raw);
    if (code != SQLITE_OK) fail(code, sql, started);
    if (!statement) throw StoreError(fmt::format("no SQL statement in '{}'", sql));
    if (!only_separators(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
      throw StoreError(fmt::format("more than one SQL statement in '{}'", sql));
    }
    return cache_.add(std::string(sql), std::move(statement));
  }

  void bind(sqlite3_stmt* statement, std::span<const Value> params, std::string_view sql,
            Clock::time_point started) const {
    auto placeholders = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
    if (placeholders != params.size()) {
      throw StoreError(
          fmt::format("{} values bound to a statement with {} placeholders: {}", params.size(), placeholders, sql));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      int code = std::visit(Binder(statement, static_cast<int>(i + 1)), params[i]);
      if (code != SQLITE_OK) fail(code, sql, started);
    }
  }

  // Turns a failed call into the matching error. The message carries the SQL
  // text but never the bound values, which may be secrets.
  [[noreturn]] void fail(int code, std::string_view sql, Clock::time_point started) const {
    std::string message = sqlite3_errmsg(db_.get());
    int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      throw StoreBusy(fmt::format(
          "the SQLite database is locked by another connection; gave up after waiting {} ms ({}): {}", waited,
          busy_wait_ms_ < busy_timeout_ms_ ? "the command's deadline"
                                           : fmt::format("busy timeout {} ms", busy_timeout_ms_),
          sql));
    }
    if (primary == SQLITE_CONSTRAINT) {
      throw IntegrityError(constraint_named_in(code, message), fmt::format("{} (statement: {})", message, sql));
    }
    throw StoreError(fmt::format("SQLite: {} (statement: {})", message, sql));
  }

  int busy_timeout_ms_;
  ConnectOptions::Deadline deadline_;
  std::string path_;
  std::optional<std::pair<dev_t, ino_t>> file_;  // of a file store, when it was opened
  int busy_wait_ms_ = busy_timeout_ms_;          // what the busy handler waits now: less only by the deadline
  DatabasePtr db_;  // declared before the cache, so closed after its statements are finalized
  StatementCache cache_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path, const ConnectOptions& options) {
  return std::make_unique<SqliteConnection>(path, options);
}

}  // namespace zkcore::platform
