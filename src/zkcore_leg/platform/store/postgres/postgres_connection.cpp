#include "zkcore_leg/platform/store/postgres/postgres_connection.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/pg_error.h"
#include "zkcore_leg/platform/store/postgres/pg_params.h"
#include "zkcore_leg/platform/store/postgres/pg_result.h"
#include "zkcore_leg/platform/store/postgres/pg_socket.h"
#include "zkcore_leg/platform/store/postgres/placeholders.h"
#include "zkcore_leg/platform/store/postgres/postgres_dialect.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace zkcore::platform {
namespace {

using postgres::AtStake;
using postgres::Deadline;
using postgres::FailedStatement;
using postgres::ResultHandle;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;

bool succeeded(const PGresult* result) {
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

void check(PGconn* conn, const PGresult* result, const FailedStatement& statement) {
  if (!succeeded(result)) postgres::throw_statement_error(conn, result, statement);
}

bool is_plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string savepoint_statement(std::string_view command, std::string_view name) {
  if (!is_plain_identifier(name)) {
    throw TransactionManagementError(fmt::format("savepoint name '{}' is not a plain identifier", name));
  }
  return fmt::format("{} {}", command, name);
}

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(ConnectionHandle conn, milliseconds statement_timeout, Deadline deadline)
      : conn_(std::move(conn)), answer_bound_(statement_timeout + kSilentServerMargin), deadline_(deadline) {}

  Dialect dialect() const override { return Dialect::postgresql; }
  const SqlDialect& sql() const override { return postgres_dialect(); }

  ResultSet execute(std::string_view sql, std::span<const Value> params) override {
    Prepared statement = prepare(sql, params);
    ++counts_.queries;
    ++counts_.round_trips;
    ResultHandle result = exchange({.sql = sql, .params = statement.encoded.texts, .at_stake = at_stake()},
                                   answer_bound_, [&] { return send(statement); });
    return postgres::read_result_set(result.get());
  }

  // Single-row mode: libpq hands over each row as it arrives, so only the row
  // being read is held. Each answer is due within the statement's bound of
  // the one before. After an error of the store or of `sink`, the rest of the
  // result is read and dropped, so the connection is ready for the next
  // statement.
  void execute_each(std::string_view sql, std::span<const Value> params, const RowSink& sink) override {
    Prepared prepared = prepare(sql, params);
    ++counts_.queries;
    ++counts_.round_trips;
    const FailedStatement statement{.sql = sql, .params = prepared.encoded.texts, .at_stake = at_stake()};
    refuse_after_deadline(statement);
    if (!send(prepared) || !PQsetSingleRowMode(conn_.get())) {
      postgres::throw_statement_error(conn_.get(), nullptr, statement);
    }
    if (!postgres::flush_queued(conn_.get(), answer_due())) give_up(statement);
    std::exception_ptr sink_failure;
    ResultHandle failed;
    Row row;
    for (ResultHandle next = next_result(statement); next; next = next_result(statement)) {
      if (PQresultStatus(next.get()) == PGRES_SINGLE_TUPLE) {
        if (sink_failure || failed) continue;
        try {
          postgres::read_row_into(next.get(), 0, row);
          sink(row);
        } catch (...) {
          sink_failure = std::current_exception();
        }
      } else if (!succeeded(next.get())) {
        failed = std::move(next);
        if (PQstatus(conn_.get()) == CONNECTION_BAD) break;
      }
    }
    if (failed) check(conn_.get(), failed.get(), statement);
    if (sink_failure) std::rethrow_exception(sink_failure);
  }

  // Pipeline mode: every statement is sent, with a sync before each
  // unchained one and at the end, and then every answer is read. Each sync
  // ends an implicit transaction, which the server commits before it runs
  // what follows; a failure skips the rest of its transaction only.
  std::vector<PipelineOutcome> execute_pipeline(std::span<const PipelinedStatement> statements) override {
    if (in_transaction()) throw TransactionManagementError("a pipeline runs outside transactions, and one is open");
    std::vector<Prepared> prepared;
    prepared.reserve(statements.size());
    for (const PipelinedStatement& statement : statements) prepared.push_back(prepare(statement.sql, statement.params));
    if (prepared.empty()) return {};
    counts_.queries += static_cast<std::int64_t>(prepared.size());
    ++counts_.round_trips;
    const FailedStatement whole{.sql = statements.front().sql, .params = {}, .at_stake = AtStake::statement};
    refuse_after_deadline(whole);
    if (!PQenterPipelineMode(conn_.get())) postgres::throw_statement_error(conn_.get(), nullptr, whole);
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      if (i > 0 && !statements[i].chained && !PQpipelineSync(conn_.get())) give_up(whole);
      if (!send(prepared[i])) give_up(whole);
    }
    if (!PQpipelineSync(conn_.get())) give_up(whole);
    if (!postgres::flush_queued(conn_.get(), answer_due())) give_up(whole);
    std::vector<PipelineOutcome> outcomes(statements.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      if (i > 0 && !statements[i].chained) expect_sync(whole);
      const FailedStatement statement{
          .sql = statements[i].sql, .params = prepared[i].encoded.texts, .at_stake = AtStake::statement};
      outcomes[i] = read_pipelined(statement);
    }
    expect_sync(whole);
    PQexitPipelineMode(conn_.get());
    return outcomes;
  }

  // Pipeline mode with a single sync at the end: inside a transaction every
  // statement runs in it, and after a failure the server skips the rest
  // (PGRES_PIPELINE_ABORTED) and the transaction is failed, as after a
  // failed execute.
  std::vector<ResultSet> execute_batch(std::span<const BatchedStatement> statements) override {
    std::vector<Prepared> prepared;
    prepared.reserve(statements.size());
    for (const BatchedStatement& statement : statements) prepared.push_back(prepare(statement.sql, statement.params));
    if (prepared.empty()) return {};
    counts_.queries += static_cast<std::int64_t>(prepared.size());
    ++counts_.round_trips;
    const AtStake stake = at_stake();
    const FailedStatement whole{.sql = statements.front().sql, .params = {}, .at_stake = stake};
    refuse_after_deadline(whole);
    if (!PQenterPipelineMode(conn_.get())) postgres::throw_statement_error(conn_.get(), nullptr, whole);
    for (const Prepared& statement : prepared) {
      if (!send(statement)) give_up(whole);
    }
    if (!PQpipelineSync(conn_.get())) give_up(whole);
    if (!postgres::flush_queued(conn_.get(), answer_due())) give_up(whole);
    std::vector<ResultSet> results;
    results.reserve(prepared.size());
    std::exception_ptr first_failure;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      const FailedStatement statement{.sql = statements[i].sql, .params = prepared[i].encoded.texts, .at_stake = stake};
      PipelineOutcome outcome = read_pipelined(statement);
      if (outcome.result) results.push_back(std::move(*outcome.result));
      if (outcome.error && !first_failure) first_failure = outcome.error;
    }
    expect_sync(whole);
    PQexitPipelineMode(conn_.get());
    if (first_failure) std::rethrow_exception(first_failure);
    return results;
  }

  void begin() override {
    if (in_transaction()) throw TransactionManagementError("begin inside an open transaction");
    run_control("BEGIN");
  }

  // A COMMIT of a transaction in which a statement failed ends it as a
  // ROLLBACK without an error; the caller must hear that its work is gone.
  void commit() override {
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) {
      throw TransactionManagementError("commit without an open transaction");
    }
    // A server that crashed or ended the session since its last answer has
    // closed the socket already: COMMIT is then never sent, and the
    // transaction certainly was not committed.
    postgres::absorb_input(conn_.get());
    if (PQstatus(conn_.get()) == CONNECTION_BAD) {
      postgres::throw_statement_error(conn_.get(), nullptr,
                                      {.sql = "COMMIT", .params = {}, .at_stake = AtStake::transaction});
    }
    ResultHandle result = run_control("COMMIT", AtStake::commit);
    if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
      throw StoreError("the transaction was rolled back, not committed: a statement in it had failed");
    }
  }

  // Sent even when no transaction is open: after a failed COMMIT the server
  // has already ended the transaction, and the caller's cleanup must not fail.
  void rollback() override { run_control("ROLLBACK"); }

  void savepoint(std::string_view name) override { run_control(savepoint_statement("SAVEPOINT", name)); }
  void release_savepoint(std::string_view name) override {
    run_control(savepoint_statement("RELEASE SAVEPOINT", name));
  }
  void rollback_to_savepoint(std::string_view name) override {
    run_control(savepoint_statement("ROLLBACK TO SAVEPOINT", name));
  }

  bool reusable() override {
    postgres::absorb_input(conn_.get());
    return PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
  }

  void set_deadline(Deadline deadline) override { deadline_ = deadline; }

  // The session reads and writes timestamps in UTC, bounds every statement
  // and, when asked, every lock wait; its answer is due within `bound`.
  void configure_session(const ConnectOptions& options, milliseconds bound) {
    std::string sql = "SELECT set_config('TimeZone', $1, false), set_config('statement_timeout', $2, false)";
    std::vector<std::string> params = {"UTC", fmt::format("{}ms", options.statement_timeout_ms)};
    if (options.busy_timeout_ms > 0) {
      sql += ", set_config('lock_timeout', $3, false)";
      params.push_back(fmt::format("{}ms", options.busy_timeout_ms));
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& param : params) values.push_back(param.c_str());
    exchange({.sql = sql, .params = params}, bound, [&] {
      return PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
    });
  }

 private:
  bool in_transaction() const {
    PGTransactionStatusType status = PQtransactionStatus(conn_.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  AtStake at_stake() const { return in_transaction() ? AtStake::transaction : AtStake::statement; }

  // A statement with its placeholders numbered and its values encoded.
  struct Prepared {
    postgres::NumberedSql numbered;
    postgres::EncodedParams encoded;
  };

  static Prepared prepare(std::string_view sql, std::span<const Value> params) {
    postgres::NumberedSql numbered = postgres::number_placeholders(sql);
    if (numbered.placeholders != params.size()) {
      throw StoreError(fmt::format("the statement has {} placeholders but {} parameters were given: {}",
                                   numbered.placeholders, params.size(), sql));
    }
    return {.numbered = std::move(numbered), .encoded = postgres::encode_params(params)};
  }

  bool send(const Prepared& statement) {
    std::vector<const char*> values = statement.encoded.pointers();
    return PQsendQueryParams(conn_.get(), statement.numbered.text.c_str(), static_cast<int>(values.size()),
                             statement.encoded.types.data(), values.data(), nullptr, nullptr, 0) != 0;
  }

  // When the next answer is due: within the statement's bound, and by the
  // connection's deadline.
  Deadline answer_due() const { return postgres::due_within(answer_bound_, deadline_); }

  // Once the connection's deadline has passed nothing more is sent: the
  // connection is abandoned, and a transaction whose COMMIT is not sent is
  // not committed.
  void refuse_after_deadline(FailedStatement statement) {
    if (!postgres::has_passed(deadline_)) return;
    if (statement.at_stake == AtStake::commit) statement.at_stake = AtStake::transaction;
    postgres::abandon(conn_.get());
    postgres::throw_connection_lost("the command's deadline had passed, so nothing more was sent", statement);
  }

  // The connection is abandoned when the server has not answered in time,
  // since the statement is still in flight on it.
  [[noreturn]] void give_up(const FailedStatement& statement) {
    postgres::abandon(conn_.get());
    postgres::throw_connection_lost(
        postgres::has_passed(deadline_)
            ? std::string("the server did not answer by the command's deadline, so the connection was closed")
            : fmt::format("the server did not answer within {} ms, so the connection was closed",
                          answer_bound_.count()),
        statement);
  }

  // The next result of an exchange read one result at a time, or null at the
  // end of a statement's results; due within the statement's bound.
  ResultHandle next_result(const FailedStatement& statement) {
    if (!postgres::await_next_result(conn_.get(), answer_due())) give_up(statement);
    return ResultHandle(PQgetResult(conn_.get()));
  }

  // What became of one statement of a pipeline; a lost connection throws.
  // libpq keeps the single-row mode of an earlier execute_each for the first
  // statement sent in pipeline mode, so its rows may come one result each:
  // they are gathered into one result.
  PipelineOutcome read_pipelined(const FailedStatement& statement) {
    PipelineOutcome outcome;
    for (ResultHandle next = next_result(statement); next; next = next_result(statement)) {
      const ExecStatusType status = PQresultStatus(next.get());
      if (status == PGRES_PIPELINE_ABORTED) continue;
      try {
        if (status != PGRES_SINGLE_TUPLE && !succeeded(next.get())) {
          postgres::throw_statement_error(conn_.get(), next.get(), statement);
        }
        ResultSet part = postgres::read_result_set(next.get());
        if (!outcome.result) {
          outcome.result = std::move(part);
        } else {
          std::move(part.rows.begin(), part.rows.end(), std::back_inserter(outcome.result->rows));
          outcome.result->affected += part.affected;
        }
      } catch (const ConnectionLost&) {
        postgres::abandon(conn_.get());
        throw;
      } catch (const StoreError&) {
        outcome.error = std::current_exception();
      }
    }
    return outcome;
  }

  // A pipeline's sync, answered after the statements before it.
  void expect_sync(const FailedStatement& statement) {
    ResultHandle sync = next_result(statement);
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
      if (PQstatus(conn_.get()) == CONNECTION_BAD) give_up(statement);
      postgres::abandon(conn_.get());
      postgres::throw_connection_lost("the server's answers to a pipeline were out of order", statement);
    }
  }

  ResultHandle run_control(const std::string& sql, std::optional<AtStake> stake = std::nullopt) {
    ++counts_.round_trips;
    return exchange({.sql = sql, .params = {}, .at_stake = stake.value_or(at_stake())}, answer_bound_,
                    [&] { return PQsendQuery(conn_.get(), sql.c_str()); });
  }

  // Sends the statement with `send` and returns its successful result, or
  // throws its error. A server that has not answered within `bound`, or by
  // the connection's deadline, counts as gone: the connection is abandoned,
  // since the statement is still in flight on it. Once the deadline has
  // passed nothing is sent, and the connection is abandoned too.
  template <class Send>
  ResultHandle exchange(FailedStatement statement, milliseconds bound, Send send) {
    refuse_after_deadline(statement);
    if (!send()) {
      // Nothing went out: a transaction whose COMMIT could not be sent was
      // not committed.
      if (statement.at_stake == AtStake::commit) statement.at_stake = AtStake::transaction;
      postgres::throw_statement_error(conn_.get(), nullptr, statement);
    }
    auto sent = Clock::now();
    Deadline due = postgres::due_within(bound, deadline_);
    std::optional<ResultHandle> result = postgres::await_result(conn_.get(), due);
    if (!result) {
      postgres::abandon(conn_.get());
      const bool by_command = due == deadline_;
      postgres::throw_connection_lost(
          fmt::format("the server did not answer within {} ms{}, so the connection was closed",
                      by_command ? std::chrono::ceil<milliseconds>(due - sent).count() : bound.count(),
                      by_command ? " (the command's deadline)" : ""),
          statement);
    }
    check(conn_.get(), result->get(), statement);
    return std::move(*result);
  }

  ConnectionHandle conn_;
  const milliseconds answer_bound_;
  Deadline deadline_;
};

[[noreturn]] void throw_connect_error(PGconn* conn, const std::string& url) {
  std::string cause = conn ? PQerrorMessage(conn) : "out of memory";
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  throw StoreError(
      fmt::format("cannot connect to the PostgreSQL store '{}': {}", redact_url(url), without_url_secrets(cause, url)));
}

// TCP keepalives notice a peer that vanished (a cut network, a host that went
// down) within about idle + interval * count = 11 s, even while the
// connection is idle. The URL is expanded after them, so its own values win.
PGconn* start_connecting(const std::string& url) {
  const char* keywords[] = {"keepalives",       "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "dbname",          nullptr};
  const char* values[] = {"1", "5", "2", "3", url.c_str(), nullptr};
  return PQconnectStartParams(keywords, values, /*expand_dbname=*/1);
}

// How long opening a connection may take: the connect_timeout that the URL
// gives, read as libpq reads it (whole seconds; 0 or less: no bound), or else
// the option. The environment's PGCONNECT_TIMEOUT does not count here.
std::optional<milliseconds> connect_bound(const std::string& url, const ConnectOptions& options) {
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(PQconninfoParse(url.c_str(), nullptr),
                                                                      PQconninfoFree);
  for (const PQconninfoOption* option = parsed.get(); option && option->keyword; ++option) {
    if (std::string_view(option->keyword) != "connect_timeout" || !option->val) continue;
    std::string_view text = option->val;
    int seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) {
      throw StoreError(fmt::format(
          "cannot connect to the PostgreSQL store '{}': its connect_timeout \"{}\" is not a whole number of seconds",
          redact_url(url), text));
    }
    if (seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  return milliseconds(options.connect_timeout_ms);
}

// When opening the connection must be done: within its own bound, and by the
// command's deadline.
Deadline connect_deadline(const std::optional<milliseconds>& bound, const ConnectOptions& options) {
  return bound ? postgres::due_within(*bound, options.deadline) : options.deadline;
}

// Setting up the session is part of connecting, within the same deadline.
milliseconds session_setup_bound(Deadline deadline, const ConnectOptions& options) {
  if (deadline == Deadline::max()) return milliseconds(options.statement_timeout_ms) + kSilentServerMargin;
  return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds(1));
}

// libpq prints server notices ("there is no transaction in progress") on
// stderr by default; they are not errors, and the caller decides what to log.
void drop_notice(void*, const char*) {}

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url, const ConnectOptions& options) {
  if (options.connect_timeout_ms < 1 || options.statement_timeout_ms < 1) {
    throw std::invalid_argument(
        fmt::format("the store's connect and statement timeouts must be positive, not {} and {} ms",
                    options.connect_timeout_ms, options.statement_timeout_ms));
  }
  Deadline started = Clock::now();
  std::optional<milliseconds> bound = connect_bound(url, options);
  Deadline deadline = connect_deadline(bound, options);
  const bool by_command = deadline == options.deadline;
  if (postgres::has_passed(deadline)) {
    throw StoreError(
        fmt::format("cannot connect to the PostgreSQL store '{}': the command's deadline had passed", redact_url(url)));
  }
  ConnectionHandle conn(start_connecting(url));
  if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) throw_connect_error(conn.get(), url);
  if (!postgres::complete_connection(conn.get(), deadline)) {
    throw StoreError(fmt::format(
        "cannot connect to the PostgreSQL store '{}': the server did not answer within {} ms{}", redact_url(url),
        by_command ? std::chrono::ceil<milliseconds>(deadline - started).count() : bound->count(),
        by_command ? " (the command's deadline)" : ""));
  }
  if (PQstatus(conn.get()) != CONNECTION_OK || PQsetnonblocking(conn.get(), 1) != 0) {
    throw_connect_error(conn.get(), url);
  }
  PQsetNoticeProcessor(conn.get(), drop_notice, nullptr);
  auto connection = std::make_unique<PostgresConnection>(std::move(conn), milliseconds(options.statement_timeout_ms),
                                                         options.deadline);
  try {
    connection->configure_session(options, session_setup_bound(deadline, options));
  } catch (const ConnectionLost& e) {
    throw StoreError(fmt::format("cannot connect to the PostgreSQL store '{}': {}", redact_url(url), e.what()));
  }
  return connection;
}

}  // namespace zkcore::platform
