#include "zkcore_leg/platform/store/postgres/postgres_connection.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/pg_error.h"
#include "zkcore_leg/platform/store/postgres/pg_params.h"
#include "zkcore_leg/platform/store/postgres/pg_result.h"
#include "zkcore_leg/platform/store/postgres/placeholders.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace platform {
namespace {

using postgres::FailedStatement;

struct ConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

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
  explicit PostgresConnection(ConnectionHandle conn) : conn_(std::move(conn)) {}

  Dialect dialect() const override { return Dialect::postgresql; }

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
    ResultHandle result(PQexecParams(conn_.get(), numbered.text.c_str(), static_cast<int>(params.size()),
                                     encoded.types.data(), values.data(), nullptr, nullptr, 0));
    check(conn_.get(), result.get(), {.sql = sql, .params = encoded.texts});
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
    ResultHandle result = run_control("COMMIT", /*is_commit=*/true);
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

 private:
  bool in_transaction() const {
    PGTransactionStatusType status = PQtransactionStatus(conn_.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  ResultHandle run_control(const std::string& sql, bool is_commit = false) {
    ++counts_.round_trips;
    ResultHandle result(PQexec(conn_.get(), sql.c_str()));
    check(conn_.get(), result.get(), {.sql = sql, .params = {}, .is_commit = is_commit});
    return result;
  }

  ConnectionHandle conn_;
};

[[noreturn]] void throw_connect_error(PGconn* conn, const std::string& url) {
  std::string cause = conn ? PQerrorMessage(conn) : "out of memory";
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  throw StoreError(
      fmt::format("cannot connect to the PostgreSQL store '{}': {}", redact_url(url), without_url_secrets(cause, url)));
}

// The session reads and writes timestamps in UTC and, when asked, bounds
// every lock wait.
void configure_session(PGconn* conn, const ConnectOptions& options) {
  std::string sql = "SELECT set_config('TimeZone', $1, false)";
  std::vector<std::string> params = {"UTC"};
  if (options.busy_timeout_ms > 0) {
    sql += ", set_config('lock_timeout', $2, false)";
    params.push_back(fmt::format("{}ms", options.busy_timeout_ms));
  }
  std::vector<const char*> values;
  for (const std::string& param : params) values.push_back(param.c_str());
  ResultHandle result(
      PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  check(conn, result.get(), {.sql = sql, .params = params});
}

// libpq prints server notices ("there is no transaction in progress") on
// stderr by default; they are not errors, and the caller decides what to log.
void drop_notice(void*, const char*) {}

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url, const ConnectOptions& options) {
  ConnectionHandle conn(PQconnectdb(url.c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) throw_connect_error(conn.get(), url);
  PQsetNoticeProcessor(conn.get(), drop_notice, nullptr);
  configure_session(conn.get(), options);
  return std::make_unique<PostgresConnection>(std::move(conn));
}

}  // namespace platform
