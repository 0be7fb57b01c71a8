#include "zkcore_leg/platform/store/connection.h"

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/postgres_connection.h"
#include "zkcore_leg/platform/store/sqlite/sqlite_connection.h"
#include "zkcore_leg/platform/store/store_location.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace zkcore::platform {

ConnectOptions::Deadline command_deadline(const ConnectOptions& options, ConnectOptions::Deadline start) {
  return start + std::chrono::milliseconds(options.connect_timeout_ms) +
         std::chrono::milliseconds(options.statement_timeout_ms) + kSilentServerMargin;
}

void Connection::execute_each(std::string_view sql, std::span<const Value> params, const RowSink& sink) {
  ResultSet result = execute(sql, params);
  for (Row& row : result.rows) sink(row);
}

std::vector<PipelineOutcome> Connection::execute_pipeline(std::span<const PipelinedStatement> statements) {
  std::vector<PipelineOutcome> outcomes(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const bool skipped = statements[i].chained && i > 0 && !outcomes[i - 1].result;
    if (skipped) continue;
    try {
      outcomes[i].result = execute(statements[i].sql, statements[i].params);
    } catch (const ConnectionLost&) {
      throw;
    } catch (const StoreError&) {
      outcomes[i].error = std::current_exception();
    }
  }
  return outcomes;
}

std::vector<ResultSet> Connection::execute_batch(std::span<const BatchedStatement> statements) {
  std::vector<ResultSet> results;
  results.reserve(statements.size());
  for (const BatchedStatement& statement : statements) results.push_back(execute(statement.sql, statement.params));
  return results;
}

std::unique_ptr<Connection> connect(std::string_view url, const ConnectOptions& options) {
  StoreLocation location = locate_store(url);
  switch (location.kind) {
    case StoreUrlKind::sqlite_memory:
      return open_sqlite(":memory:", options);
    case StoreUrlKind::sqlite_file:
      return open_sqlite(location.sqlite_path, options);
    case StoreUrlKind::postgresql:
      return open_postgres(std::string(url), options);
  }
  // Reached when no case matched; the URL is redacted because error texts may end up in logs.
  throw StoreError("unsupported store URL '" + redact_url(url) + "'");
}

}  // namespace zkcore::platform
