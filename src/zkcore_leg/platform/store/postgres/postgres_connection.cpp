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

namespace platform {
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
    postgres::NumberedSql numbered = postgres::number_placeholders(sql);
    if (numbered.placeholders != params.size()) {
      throw StoreError(fmt::format("the statement has {} placeholders but {} parameters were given: {}",
                                   numbered.placeholders, params.size(), sql));
    }
    postgres::EncodedParams encoded = postgres::encode_params(params);
    std::vector<const char*> values = encoded.pointers();
    ++counts_.queries;
    ++counts_.round_trips;
    ResultHandle result = exchange({.sql = sql, .params = encoded.texts, .at_stake = at_stake()}, answer_bound_, [&] {
      return PQsendQueryParams(conn_.get(), numbered.text.c_str(), static_cast<int>(params.size()),
                               encoded.types.data(), values.data(), nullptr, nullptr, 0);
    });
    return postgres::read_result_set(result.get());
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
    if (postgres::has_passed(deadline_)) {
      // A transaction whose COMMIT is not sent is not committed.
      if (statement.at_stake == AtStake::commit) statement.at_stake = AtStake::transaction;
      postgres::abandon(conn_.get());
      postgres::throw_connection_lost("the command's deadline had passed, so nothing more was sent", statement);
    }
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
  const Deadline deadline_;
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

}  // namespace platform
