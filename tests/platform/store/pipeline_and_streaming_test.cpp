// Pipelines and streamed results, on every store: what runs, what is
// skipped, what is reported, and that the connection is usable after every
// kind of failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_store.h"
#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using zkcore::platform::IntegrityError;
using zkcore::platform::PipelinedStatement;
using zkcore::platform::PipelineOutcome;
using zkcore::platform::Row;
using zkcore::platform::StoreError;
using zkcore::platform::Value;

// What became of a statement, as a word.
std::string fate(const PipelineOutcome& outcome) {
  if (outcome.result) return "ran";
  if (!outcome.error) return "skipped";
  try {
    std::rethrow_exception(outcome.error);
  } catch (const IntegrityError&) {
    return "integrity error";
  } catch (const StoreError&) {
    return "store error";
  }
}

class PipelineAndStreamingTest : public test_support::ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db().execute("CREATE TABLE things (name TEXT PRIMARY KEY)");
    db().execute("CREATE TABLE numbers (n BIGINT PRIMARY KEY)");
    for (std::int64_t n = 1; n <= 5; ++n) db().execute("INSERT INTO numbers (n) VALUES (?)", {n});
  }

  static PipelinedStatement insert(const char* name, bool chained = false) {
    return {.sql = "INSERT INTO things (name) VALUES (?)", .params = {std::string(name)}, .chained = chained};
  }

  std::vector<Value> names() {
    std::vector<Value> out;
    for (Row& row : db().execute("SELECT name FROM things ORDER BY name").rows) out.push_back(row.at(0));
    return out;
  }

  // The first column of each row of `sql`, through execute_each, with
  // `after` called on each value once it is kept.
  std::vector<std::int64_t> streamed(const std::string& sql, const std::function<void(std::int64_t)>& after = {}) {
    std::vector<std::int64_t> seen;
    db().execute_each(sql, {}, [&](Row& row) {
      seen.push_back(zkcore::platform::as_int(row.at(0)));
      if (after) after(seen.back());
    });
    return seen;
  }
};

TEST_F(PipelineAndStreamingTest, APipelineSkipsOnlyWhatIsChainedToAFailure) {
  struct Case {
    const char* what;
    std::vector<PipelinedStatement> statements;
    std::vector<std::string> fates;
    std::vector<Value> stored;
  };
  const std::vector<Case> cases = {
      {"every statement runs", {insert("a"), insert("b", true), insert("c")}, {"ran", "ran", "ran"}, {"a", "b", "c"}},
      {"a failure skips what is chained to it",
       {insert("d"), insert("d"), insert("e", true), insert("f")},
       {"ran", "integrity error", "skipped", "ran"},
       {"d", "f"}},
      {"a refused statement is a store error, and the next runs",
       {{.sql = "SELECT * FROM missing_table", .params = {}, .chained = false}, insert("g")},
       {"store error", "ran"},
       {"g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db().execute("DELETE FROM things");
    const zkcore::platform::StatementCounts before = db().counts();
    std::vector<PipelineOutcome> outcomes = db().execute_pipeline(c.statements);
    const zkcore::platform::StatementCounts after = db().counts();
    std::vector<std::string> fates;
    for (const PipelineOutcome& outcome : outcomes) fates.push_back(fate(outcome));
    EXPECT_EQ(fates, c.fates);
    EXPECT_EQ(names(), c.stored);
    if (on_postgres()) {
      EXPECT_EQ(after.queries - before.queries, static_cast<std::int64_t>(c.statements.size()));
      EXPECT_EQ(after.round_trips - before.round_trips, 1) << "one round trip in all";
    }
  }
}

TEST_F(PipelineAndStreamingTest, APipelineHandsBackEachResultAndSeesWhatTheOnesBeforeCommitted) {
  std::vector<PipelinedStatement> statements = {
      insert("a"),
      {.sql = "SELECT count(*) FROM things", .params = {}, .chained = false},
      {.sql = "SELECT n FROM numbers WHERE n > ? ORDER BY n", .params = {std::int64_t{3}}, .chained = true},
  };
  std::vector<PipelineOutcome> outcomes = db().execute_pipeline(statements);
  ASSERT_EQ(outcomes.size(), 3U);
  ASSERT_TRUE(outcomes[1].result && outcomes[2].result);
  EXPECT_EQ(outcomes[0].result->affected, 1);
  EXPECT_EQ(outcomes[1].result->rows, (std::vector<Row>{{std::int64_t{1}}}));
  EXPECT_EQ(outcomes[2].result->rows, (std::vector<Row>{{std::int64_t{4}}, {std::int64_t{5}}}));
}

TEST_F(PipelineAndStreamingTest, APipelineInsideATransactionIsRefusedOnPostgres) {
  if (!on_postgres()) GTEST_SKIP() << "SQLite runs each statement on its own";
  db().begin();
  EXPECT_THROW((void)db().execute_pipeline(std::vector{insert("a")}), zkcore::platform::TransactionManagementError);
  db().rollback();
  EXPECT_EQ(names(), std::vector<Value>{});
}

TEST_F(PipelineAndStreamingTest, ABatchRunsInTheOpenTransactionInOneRoundTrip) {
  const std::vector<zkcore::platform::BatchedStatement> reads = {
      {.sql = "SELECT count(*) FROM things", .params = {}},
      {.sql = "SELECT n FROM numbers WHERE n > ? ORDER BY n", .params = {std::int64_t{3}}},
  };
  db().begin();
  db().execute("INSERT INTO things (name) VALUES (?)", {std::string("a")});
  const zkcore::platform::StatementCounts before = db().counts();
  std::vector<zkcore::platform::ResultSet> results = db().execute_batch(reads);
  const zkcore::platform::StatementCounts after = db().counts();
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].rows, (std::vector<Row>{{std::int64_t{1}}})) << "the transaction's own write is seen";
  EXPECT_EQ(results[1].rows, (std::vector<Row>{{std::int64_t{4}}, {std::int64_t{5}}}));
  EXPECT_EQ(after.queries - before.queries, 2);
  if (on_postgres()) {
    EXPECT_EQ(after.round_trips - before.round_trips, 1);
  }
  db().rollback();
  EXPECT_EQ(names(), std::vector<Value>{});
}

// libpq carries the single-row mode of a streamed read over to the first
// statement sent in pipeline mode after it.
TEST_F(PipelineAndStreamingTest, AStreamedReadLeavesTheNextBatchAndPipelineWhole) {
  const std::string sql = "SELECT n FROM numbers WHERE n > ? ORDER BY n";
  const std::vector<Row> above_three = {{std::int64_t{4}}, {std::int64_t{5}}};
  (void)streamed("SELECT n FROM numbers ORDER BY n");
  std::vector<zkcore::platform::ResultSet> batch =
      db().execute_batch(std::vector<zkcore::platform::BatchedStatement>{{.sql = sql, .params = {std::int64_t{3}}}});
  ASSERT_EQ(batch.size(), 1U);
  EXPECT_EQ(batch[0].rows, above_three);

  (void)streamed("SELECT n FROM numbers ORDER BY n");
  std::vector<PipelineOutcome> pipeline = db().execute_pipeline(
      std::vector<PipelinedStatement>{{.sql = sql, .params = {std::int64_t{3}}, .chained = false}});
  ASSERT_TRUE(pipeline.at(0).result);
  EXPECT_EQ(pipeline[0].result->rows, above_three);
}

TEST_F(PipelineAndStreamingTest, ABatchThrowsItsFirstFailureAndRunsNothingAfterIt) {
  const std::vector<zkcore::platform::BatchedStatement> statements = {
      {.sql = "INSERT INTO things (name) VALUES (?)", .params = {std::string("a")}},
      {.sql = "INSERT INTO things (name) VALUES (?)", .params = {std::string("a")}},
      {.sql = "INSERT INTO things (name) VALUES (?)", .params = {std::string("b")}},
  };
  db().begin();
  EXPECT_THROW((void)db().execute_batch(statements), IntegrityError);
  db().rollback();
  EXPECT_THROW((void)db().execute_batch(statements), IntegrityError);
  std::vector<Value> kept = names();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), Value{std::string("b")}), 0) << "nothing ran after the failure";
  EXPECT_EQ(db().execute("SELECT count(*) FROM numbers").rows.at(0).at(0), Value{std::int64_t{5}})
      << "the connection is usable";
}

TEST_F(PipelineAndStreamingTest, RowsArriveInOrderAndAnyFailureLeavesTheConnectionUsable) {
  EXPECT_EQ(streamed("SELECT n FROM numbers ORDER BY n"), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

  // The caller's own failure ends the statement and is the one passed on.
  auto give_up_at_two = [](std::int64_t n) {
    if (n == 2) throw std::runtime_error("the caller gave up");
  };
  EXPECT_THROW((void)streamed("SELECT n FROM numbers ORDER BY n", give_up_at_two), std::runtime_error);
  EXPECT_EQ(db().execute("SELECT count(*) FROM numbers").rows.at(0).at(0), Value{std::int64_t{5}});

  // The store's failure after some rows (the absolute value of the smallest
  // 64-bit integer, at n = 3): at most the rows before it came, then its error.
  std::vector<std::int64_t> seen;
  EXPECT_THROW(db().execute_each("SELECT abs(-9223372036854775805 - n) FROM numbers ORDER BY n", {},
                                 [&](Row& row) { seen.push_back(zkcore::platform::as_int(row.at(0))); }),
               StoreError);
  EXPECT_LE(seen.size(), 2U);
  EXPECT_EQ(streamed("SELECT n FROM numbers WHERE n < 3 ORDER BY n"), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
