/*
 * Queues each read as a statement paired with the callback that takes its rows; run then sends the
 * statements as one batch and gives each callback the result at its own position.
 */
#include "zkcore_leg/platform/orm/read_batch.h"

#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {

void ReadBatch::exists(const QuerySet& query, std::function<void(bool)> answer) {
  reads_.push_back(query.exists_read(std::move(answer)));
}

void ReadBatch::get(const QuerySet& query, std::int64_t pk, std::function<void(std::unique_ptr<Record>)> answer) {
  reads_.push_back(query.get_read(pk, std::move(answer)));
}

void ReadBatch::all(const QuerySet& query, std::function<void(std::vector<std::unique_ptr<Record>>)> answer) {
  reads_.push_back(query.all_read(std::move(answer)));
}

void ReadBatch::statement(BatchedStatement statement, std::function<void(ResultSet&)> answer) {
  reads_.push_back({.statement = std::move(statement), .take = std::move(answer)});
}

void ReadBatch::run() {
  // Taking the queue into a local first lets an answer queue further reads on this batch for a
  // later run, and leaves the batch empty if the store throws.
  std::vector<PreparedRead> reads = std::move(reads_);
  reads_.clear();
  if (reads.empty()) return;
  std::vector<BatchedStatement> statements;
  statements.reserve(reads.size());
  for (PreparedRead& read : reads) statements.push_back(std::move(read.statement));
  std::vector<ResultSet> results = session_->connection().execute_batch(statements);
  for (std::size_t i = 0; i < reads.size(); ++i) reads[i].take(results[i]);
}

}  // namespace zkcore::platform
