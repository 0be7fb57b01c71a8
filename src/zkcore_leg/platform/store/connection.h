#pragma once
// One connection to a record store, and the factory that opens one by URL.
//
// URLs: "sqlite:PATH", "sqlite::memory:", "postgresql://..." (any libpq URL,
// "postgres://" too). A Connection is used by one thread at a time; open one
// per session.
//
// Statements are written with "?" placeholders in both dialects; values are
// always bound as parameters, never spliced into the text. The PostgreSQL
// driver turns "?" into "$1", "$2"... outside quoted text. What the two write
// differently, each connection's `sql()` writes (sql_dialect.h).

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class SqlDialect;

enum class Dialect { sqlite, postgresql };

using Row = std::vector<Value>;

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  // Rows inserted, updated or deleted by the statement (0 for a plain SELECT).
  std::int64_t affected = 0;
};

// One statement of a pipeline (see Connection::execute_pipeline).
struct PipelinedStatement {
  std::string sql;
  std::vector<Value> params;
  // Runs only when the statement before it succeeded (on PostgreSQL in the
  // same implicit transaction). An unchained statement runs whatever became
  // of the ones before it, once they have committed.
  bool chained = false;
};

// What became of one statement of a pipeline: its result, its error, or
// neither when it was skipped because the statement it is chained to failed.
struct PipelineOutcome {
  std::optional<ResultSet> result;
  std::exception_ptr error;
};

// One statement of a batch (see Connection::execute_batch).
struct BatchedStatement {
  std::string sql;
  std::vector<Value> params;
};

// Receives each row of a streamed result as it is read; it may move the
// values out.
using RowSink = std::function<void(Row& row)>;

// How many statements a connection has sent, so that tests and benchmarks can
// assert and report query counts. `queries` counts `execute` calls;
// `round_trips` adds transaction control (begin, commit, savepoints). A
// PostgreSQL pipeline counts each of its statements and one round trip.
struct StatementCounts {
  std::int64_t queries = 0;
  std::int64_t round_trips = 0;

  StatementCounts& operator+=(const StatementCounts& other) {
    queries += other.queries;
    round_trips += other.round_trips;
    return *this;
  }
};

// How long past its statement timeout a PostgreSQL statement's answer may
// take before the server counts as gone: the server answers a timeout at
// once, so only one that does not run any more (or cannot be reached) stays
// silent.
inline constexpr std::chrono::milliseconds kSilentServerMargin{2000};

struct ConnectOptions {
  using Deadline = std::chrono::steady_clock::time_point;

  // SQLite: how long a statement waits for another connection's write lock
  // before failing with StoreBusy. PostgreSQL: the lock_timeout of the session
  // (0 waits forever).
  int busy_timeout_ms = 5000;
  // SQLite: create the database file when it is missing, readable and
  // writable by its owner only (mode 0600, whatever the umask); without it a
  // missing file is a StoreError naming the path. A file that exists keeps
  // its mode. PostgreSQL: ignored (the server holds the store).
  bool create_missing = false;
  // PostgreSQL (at least 1): bound on opening a connection, from the first
  // TCP packet to a session that is set up. A connect_timeout given in the
  // URL (whole seconds, 0 for none, as libpq reads it) replaces it.
  int connect_timeout_ms = 10000;
  // PostgreSQL (at least 1): bound on one statement. It is the session's
  // statement_timeout, which the server enforces with a StoreError and the
  // connection kept; a server that does not answer at all (stopped, or its
  // host cut off) is given up 2 s later, and the connection with it
  // (ConnectionLost, or CommitInDoubt for a COMMIT).
  int statement_timeout_ms = 30000;
  // One deadline that every connection of a short piece of work shares (see
  // `command_deadline`); Deadline::max(), the default, sets none. It bounds
  // each PostgreSQL connect and wait for an answer, on top of the bounds
  // above, and SQLite's wait for another connection's write lock. Once it
  // has passed, a PostgreSQL connection sends nothing more: the statement
  // fails with ConnectionLost and the connection is closed, so a COMMIT that
  // was never sent is a certain rollback, never CommitInDoubt.
  Deadline deadline = Deadline::max();
};

// The deadline of a command that does one short piece of work over a few
// connections (store, lock, cache): `options`' connect timeout, statement
// timeout and kSilentServerMargin after `start` (42 s with the defaults), so
// that the command as a whole takes no longer than one connection may.
ConnectOptions::Deadline command_deadline(const ConnectOptions& options,
                                          ConnectOptions::Deadline start = ConnectOptions::Deadline::clock::now());

class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Which store this is, for tests that check what only one store does.
  virtual Dialect dialect() const = 0;
  // The SQL of this store where the stores differ; it outlives every
  // connection (see sql_dialect.h).
  virtual const SqlDialect& sql() const = 0;

  // Runs one statement with `params` bound to its placeholders in order and
  // returns every row it produced. Throws IntegrityError, StoreBusy,
  // ConnectionLost or StoreError.
  virtual ResultSet execute(std::string_view sql, std::span<const Value> params = {}) = 0;
  ResultSet execute(std::string_view sql, std::initializer_list<Value> params) {
    return execute(sql, std::span<const Value>(params.begin(), params.size()));
  }

  // Runs `sql` as execute does, but hands each row to `sink` as soon as it is
  // read and keeps none, so that a large result never lives whole beside what
  // the caller makes of it. `sink` must not use this connection. An error
  // from the store or from `sink` ends the statement; the connection stays
  // usable, as after a failed execute.
  virtual void execute_each(std::string_view sql, std::span<const Value> params, const RowSink& sink);

  // Runs `statements` in order, outside any transaction, and returns what
  // became of each. PostgreSQL sends them all at once and reads every answer
  // in one round trip (pipeline mode; TransactionManagementError inside a
  // transaction); SQLite runs them one by one, each in autocommit. Only the
  // store's own failures are reported in the outcomes; a connection lost
  // meanwhile throws ConnectionLost, and then which statements ran is not
  // known.
  virtual std::vector<PipelineOutcome> execute_pipeline(std::span<const PipelinedStatement> statements);

  // Runs `statements` in order, in the open transaction when there is one,
  // and returns their results in the same order: for reads that do not
  // depend on each other's answers. PostgreSQL sends them all at once and
  // reads every answer in one round trip (pipeline mode, one sync at the
  // end); SQLite runs them one by one. The first statement that fails throws
  // its error as `execute` would, and none after it runs; outside a
  // transaction the batch is one implicit transaction, so on PostgreSQL the
  // statements before it are undone with it.
  virtual std::vector<ResultSet> execute_batch(std::span<const BatchedStatement> statements);

  // Transaction control. `begin` takes the write lock at once on SQLite
  // (BEGIN IMMEDIATE), so that a locking read needs no lock of its own there.
  // Savepoint names are chosen by the caller and must be plain identifiers.
  // `commit` throws CommitInDoubt when the connection is lost while the
  // server has COMMIT and has not answered it (only PostgreSQL can: a SQLite
  // COMMIT returns its outcome or the process is gone), and ConnectionLost
  // when it was lost before COMMIT could be sent.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual void savepoint(std::string_view name) = 0;
  virtual void release_savepoint(std::string_view name) = 0;
  virtual void rollback_to_savepoint(std::string_view name) = 0;

  // For a connection kept open across pieces of work (a pool): whether it
  // may serve the next one as it is: it is still connected, no transaction
  // is open on it, and it still reaches the store it was opened on (a SQLite
  // file moved away or replaced meanwhile is not). It sends nothing: a
  // PostgreSQL connection reads what the server sent meanwhile, which shows
  // a server that restarted or ended the session.
  virtual bool reusable() = 0;
  // Replaces the deadline of ConnectOptions::deadline for the work that
  // follows (Deadline::max() for none).
  virtual void set_deadline(ConnectOptions::Deadline deadline) = 0;

  const StatementCounts& counts() const { return counts_; }

 protected:
  Connection() = default;
  StatementCounts counts_;
};

// Opens a connection for `url`; throws StoreError for an unknown scheme or a
// store that cannot be opened (the message names the URL without its
// password: see url_redaction.h).
std::unique_ptr<Connection> connect(std::string_view url, const ConnectOptions& options = {});

}  // namespace zkcore::platform
