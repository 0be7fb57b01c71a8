#pragma once
// Reads of several queries sent together: one round trip on PostgreSQL,
// however many reads, inside the session's transaction when one is open. For
// reads that do not depend on each other's answers, such as the checks of a
// whole-record validation.
//
//   ReadBatch reads(session);
//   reads.exists(Bond::objects(session).filter("pk", 7).untyped(), [&](bool found) { ... });
//   reads.get(Profile::objects(session).untyped(), 3, [&](std::unique_ptr<Record> r) { ... });
//   reads.run();  // both answers handed over, in the order queued
//
// Each answer is what the query's exists(), get(pk) or all() would return at
// that point of the transaction, with null for a get that finds no record. Not thread-safe, like the session.

#include <functional>
#include <memory>
#include <vector>

#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/store/connection.h"

namespace zkcore::platform {

// One read of a batch: its statement, and what makes the answer from the
// statement's result.
struct PreparedRead {
  BatchedStatement statement;
  std::function<void(ResultSet&)> take;
};

class ReadBatch {
 public:
  explicit ReadBatch(Session& session) : session_(&session) {}

  void exists(const QuerySet& query, std::function<void(bool)> answer);
  void get(const QuerySet& query, std::int64_t pk, std::function<void(std::unique_ptr<Record>)> answer);
  void all(const QuerySet& query, std::function<void(std::vector<std::unique_ptr<Record>>)> answer);
  // A read written by the caller (its SQL binds every value), its rows
  // handed to `answer`.
  void statement(BatchedStatement statement, std::function<void(ResultSet&)> answer);

  // Sends the reads queued so far and hands each its answer, in the order
  // they were queued; the batch is then empty. A read that fails throws its
  // store error, and no answer is handed over.
  void run();

 private:
  Session* session_;
  std::vector<PreparedRead> reads_;
};

}  // namespace zkcore::platform
