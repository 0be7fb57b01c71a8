// What only the PostgreSQL driver does: the "?" rewrite, the text[] codec,
// columns typed by the server, the session settings, and how server failures
// (lock timeouts, deadlocks, terminated backends) reach the caller. Tests that
// need a server run only when LEGCTL_TEST_STORE=postgresql.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <typeinfo>

#include "support/test_store.h"
#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/placeholders.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zkcore::platform::Connection;
using zkcore::platform::ConnectionLost;
using zkcore::platform::IntegrityError;
using zkcore::platform::StoreBusy;
using zkcore::platform::StoreError;
using zkcore::platform::TextArray;
using zkcore::platform::Timestamp;
using zkcore::platform::TransactionManagementError;
using zkcore::platform::Value;

Timestamp utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
  using namespace std::chrono;
  return Timestamp{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
}

Value single_value(Connection& db, std::string_view sql, std::initializer_list<Value> params = {}) {
  zkcore::platform::ResultSet result = db.execute(sql, params);
  EXPECT_EQ(result.rows.size(), 1u) << sql;
  EXPECT_EQ(result.rows.at(0).size(), 1u) << sql;
  return result.rows.at(0).at(0);
}

// ---- The "?" rewrite --------------------------------------------------------

struct RewriteCase {
  const char* sql;
  const char* expected;
  std::size_t placeholders;
};

TEST(PostgresPlaceholders, NumbersOnlyPlaceholdersOutsideQuotesAndComments) {
  const RewriteCase cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT ?, ? FROM t WHERE a=?", "SELECT $1, $2 FROM t WHERE a=$3", 3},
      {"SELECT '?', ?", "SELECT '?', $1", 1},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
      {R"(SELECT "odd?name", "say ""?""" FROM t WHERE x = ?)", R"(SELECT "odd?name", "say ""?""" FROM t WHERE x = $1)",
       1},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
      {"SELECT ? -- trailing ?", "SELECT $1 -- trailing ?", 1},
      {"SELECT /* a ? /* nested ? */ still ? */ ?", "SELECT /* a ? /* nested ? */ still ? */ $1", 1},
      {R"(SELECT E'\' ?', ?)", R"(SELECT E'\' ?', $1)", 1},
      // A standard literal keeps its backslash: the "e" ends an identifier.
      {R"(SELECT type'x\', ?)", R"(SELECT type'x\', $1)", 1},
      {"SELECT $$ ? $$, $fn$ ? $$ ? $fn$, ?", "SELECT $$ ? $$, $fn$ ? $$ ? $fn$, $1", 1},
      {"SELECT a$b$c, ?", "SELECT a$b$c, $1", 1},
      {"SELECT ?||?", "SELECT $1||$2", 2},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0},
  };
  for (const RewriteCase& c : cases) {
    zkcore::platform::postgres::NumberedSql numbered = zkcore::platform::postgres::number_placeholders(c.sql);
    EXPECT_EQ(numbered.text, c.expected) << c.sql;
    EXPECT_EQ(numbered.placeholders, c.placeholders) << c.sql;
  }
}

// ---- Connecting ------------------------------------------------------------

TEST(PostgresConnect, FailureNamesTheUrlButNeverThePassword) {
  // Nothing listens on port 1; the second URL is malformed, and libpq quotes
  // the malformed part (here the password) in its own message. libpq refuses
  // an upper-case parameter, and reads the part of a password after an
  // unescaped "/" as the port ("hun").
  const char* urls[] = {"postgresql://leg:hunter22@127.0.0.1:1/db", "postgresql://leg:hunter%zz22@127.0.0.1:1/db",
                        "postgresql://127.0.0.1:1/db?user=leg&password=hunter22",
                        "postgresql://127.0.0.1:1/db?user=leg&PASSWORD=hunter22",
                        "postgresql://leg:hun/ter22@127.0.0.1:1/db"};
  for (const char* url : urls) {
    try {
      zkcore::platform::connect(url);
      ADD_FAILURE() << "connected to " << url;
    } catch (const StoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot connect to the PostgreSQL store")) << url;
      EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:1")) << url;
      EXPECT_THAT(e.what(), Not(HasSubstr("hunter"))) << e.what();
    }
  }
}

// ---- Against a server ------------------------------------------------------

class PostgresTest : public test_support::ConnectionTest {
 protected:
  void SetUp() override {
    if (test_support::store_kind() != test_support::StoreKind::postgresql) GTEST_SKIP() << "PostgreSQL only";
    ConnectionTest::SetUp();
  }
};

// The server would answer a mismatch with a protocol-violation SQLSTATE (class
// 08), which must not read as a lost connection.
TEST_F(PostgresTest, PlaceholderCountMismatchIsRefusedBeforeSending) {
  try {
    db().execute("SELECT ?, ?", {std::int64_t{1}});
    ADD_FAILURE() << "no error";
  } catch (const StoreError& e) {
    EXPECT_EQ(typeid(e), typeid(StoreError));
    EXPECT_THAT(e.what(), HasSubstr("2 placeholders but 1 parameters"));
  }
  EXPECT_EQ(db().counts().queries, 0);
}

TEST_F(PostgresTest, SessionRunsInUtcWithTheLockTimeoutOfItsOptions) {
  EXPECT_EQ(single_value(db(), "SHOW TimeZone"), Value(std::string("UTC")));
  EXPECT_EQ(single_value(*store().connect({.busy_timeout_ms = 200}), "SHOW lock_timeout"), Value(std::string("200ms")));
  EXPECT_EQ(single_value(*store().connect({.busy_timeout_ms = 0}), "SHOW lock_timeout"), Value(std::string("0")));
}

// Each array is written through a text[] parameter and checked element by
// element on the server (unnest reads plain text, so a fault in writing does
// not hide behind the same fault in reading), then read back whole.
TEST_F(PostgresTest, TextArraysRoundTripThroughATextArrayColumn) {
  db().execute("CREATE TABLE tagged (id bigint PRIMARY KEY, tags text[] NOT NULL)");
  const TextArray cases[] = {
      {},
      {""},
      {"a,b", "c"},
      {R"(say "hi")"},
      {R"(back\slash)", R"(\)", R"(\")"},
      {"{braces}", "}", "{"},
      {" spaced out ", "\ttab"},
      {"NULL", "null"},
      {"héllo", "日本語", "🙂"},
      {"plain", "", "NULL", "x,y", R"("{\,}")"},
  };
  std::int64_t id = 0;
  for (const TextArray& tags : cases) {
    ++id;
    db().execute("INSERT INTO tagged (id, tags) VALUES (?, ?)", {id, tags});
    zkcore::platform::ResultSet elements = db().execute(
        "SELECT e FROM tagged, unnest(tagged.tags) WITH ORDINALITY AS u(e, n) WHERE id = ? ORDER BY n", {id});
    TextArray stored;
    for (const zkcore::platform::Row& row : elements.rows) stored.push_back(zkcore::platform::as_text(row.at(0)));
    EXPECT_EQ(stored, tags) << "as written, case " << id;
    EXPECT_EQ(single_value(db(), "SELECT tags FROM tagged WHERE id = ?", {id}), Value(tags)) << "as read, case " << id;
  }
}

TEST_F(PostgresTest, ArraysOutsideTheTextArrayKindAreRefused) {
  const char* queries[] = {
      "SELECT ARRAY['a', NULL]::text[]",
      "SELECT ARRAY[['a', 'b'], ['c', 'd']]::text[]",
      "SELECT '[0:1]={a,b}'::text[]",
  };
  for (const char* sql : queries) {
    EXPECT_THROW(db().execute(sql), StoreError) << sql;
  }
}

TEST_F(PostgresTest, NulBytesAreRefusedRatherThanCutShort) {
  std::string with_nul("before\0after", 12);
  EXPECT_THROW(db().execute("SELECT ?", {with_nul}), StoreError);
  EXPECT_THROW(db().execute("SELECT ?::text[]", {TextArray{"ok", with_nul}}), StoreError);
  EXPECT_EQ(db().counts().queries, 0);
}

struct DecodeCase {
  const char* sql;
  Value expected;
};

TEST_F(PostgresTest, ColumnsDecodeByTheirServerType) {
  const DecodeCase cases[] = {
      {"SELECT true", true},
      {"SELECT false", false},
      {"SELECT 7::int2", std::int64_t{7}},
      {"SELECT (-2147483648)::int4", std::int64_t{-2147483648LL}},
      {"SELECT 9223372036854775807::int8", std::int64_t{9223372036854775807LL}},
      {"SELECT 26::oid", std::int64_t{26}},
      {"SELECT 1.5::float4", 1.5},
      {"SELECT 0.1::float8", 0.1},
      {"SELECT 'Infinity'::float8", HUGE_VAL},
      {"SELECT '-Infinity'::float4", -HUGE_VAL},
      {"SELECT 12::numeric", std::int64_t{12}},
      {"SELECT sum(x) FROM (VALUES (9223372036854775807::int8)) AS v(x)", std::int64_t{9223372036854775807LL}},
      {"SELECT 12.50::numeric", 12.5},
      {"SELECT -0.25::numeric", -0.25},
      {"SELECT TIMESTAMPTZ '2026-12-22 18:02:37.123456+02'", utc(2026, 12, 22, 16, 2, 37, 123456)},
      {"SELECT TIMESTAMP '2026-12-22 16:02:37'", utc(2026, 12, 22, 16, 2, 37)},
      {"SELECT ARRAY['a', 'b c']::varchar[]", TextArray{"a", "b c"}},
      {"SELECT '{}'::text[]", TextArray{}},
      {"SELECT '192.0.2.1'::inet", std::string("192.0.2.1")},
      {"SELECT DATE '2026-12-22'", std::string("2026-12-22")},
      {"SELECT NULL::int8", std::monostate{}},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(single_value(db(), c.sql), c.expected) << c.sql;
  }
  for (const char* sql : {"SELECT 'NaN'::float8", "SELECT 'NaN'::numeric"}) {
    Value nan = single_value(db(), sql);
    ASSERT_TRUE(std::holds_alternative<double>(nan)) << sql;
    EXPECT_TRUE(std::isnan(std::get<double>(nan))) << sql;
  }
}

TEST_F(PostgresTest, ValuesBeyondTheirKindAreRefused) {
  const char* queries[] = {
      "SELECT 99999999999999999999::numeric",
      "SELECT 'infinity'::timestamptz",
      "SELECT TIMESTAMPTZ '0044-03-15 12:00:00+00 BC'",
  };
  for (const char* sql : queries) {
    try {
      db().execute(sql);
      ADD_FAILURE() << "no error for " << sql;
    } catch (const StoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot read column")) << sql;
    }
  }
}

struct CoercionCase {
  const char* column_type;
  std::string input;
  Value stored;
  const char* probe;  // an expression over the column c that needs its real type
  Value probed;
};

// Text parameters go untyped, so the server reads them as the column's type.
TEST_F(PostgresTest, TextParametersTakeTheColumnsType) {
  const CoercionCase cases[] = {
      {"inet", "192.0.2.10/24", std::string("192.0.2.10/24"), "masklen(c)", std::int64_t{24}},
      {"cidr", "10.0.0.0/8", std::string("10.0.0.0/8"), "host(broadcast(c))", std::string("10.255.255.255")},
      {"jsonb", R"({"b": 1, "a": [true, null]})", std::string(R"({"a": [true, null], "b": 1})"), "c->>'b'",
       std::string("1")},
      {"text[]", R"({x,"y z"})", TextArray{"x", "y z"}, "cardinality(c)", std::int64_t{2}},
      {"timestamptz", "2026-12-22 18:02:37.5+02", utc(2026, 12, 22, 16, 2, 37, 500000), "extract(hour FROM c)",
       std::int64_t{16}},
  };
  for (const CoercionCase& c : cases) {
    SCOPED_TRACE(c.column_type);
    db().execute(std::string("CREATE TABLE coerced (c ") + c.column_type + ")");
    db().execute("INSERT INTO coerced (c) VALUES (?)", {c.input});
    EXPECT_EQ(single_value(db(), "SELECT c FROM coerced"), c.stored);
    EXPECT_EQ(single_value(db(), std::string("SELECT ") + c.probe + " FROM coerced"), c.probed);
    EXPECT_EQ(single_value(db(), "SELECT count(*) FROM coerced WHERE c = ?", {c.input}), Value(std::int64_t{1}));
    db().execute("DROP TABLE coerced");
  }
}

TEST_F(PostgresTest, JsonbKeyTestsUseTheFunctionsSinceQuestionMarkBinds) {
  db().execute("CREATE TABLE docs (doc jsonb)");
  db().execute("INSERT INTO docs (doc) VALUES (?)", {std::string(R"({"mtu": 1500})")});
  EXPECT_EQ(single_value(db(), "SELECT jsonb_exists(doc, ?) FROM docs", {std::string("mtu")}), Value(true));
  EXPECT_EQ(single_value(db(), "SELECT jsonb_exists(doc, ?) FROM docs", {std::string("speed")}), Value(false));
}

// A parameter may be a secret, and the server's message quotes rejected input.
TEST_F(PostgresTest, ErrorsNameTheStatementButNeverAParameterValue) {
  db().execute("CREATE TABLE creds (addr inet)");
  struct Case {
    const char* sql;
    Value param;
    const char* says;
  };
  const Case cases[] = {
      {"INSERT INTO creds (addr) VALUES (?)", std::string("s3cret-addr"), "invalid input syntax for type inet"},
      {"SELECT CAST(? AS bigint)", std::string("s3cret-number"), "invalid input syntax for type bigint"},
  };
  for (const Case& c : cases) {
    try {
      db().execute(c.sql, {c.param});
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const StoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
      EXPECT_THAT(e.what(), HasSubstr(c.sql));
      EXPECT_THAT(e.what(), Not(HasSubstr("s3cret"))) << e.what();
    }
  }
}

// Unique, foreign-key and not-null violations are common to both stores; a
// check constraint is reported by its name here.
TEST_F(PostgresTest, CheckViolationNamesItsConstraint) {
  db().execute("CREATE TABLE sized (size bigint CONSTRAINT sized_size_check CHECK (size > 0))");
  try {
    db().execute("INSERT INTO sized (size) VALUES (?)", {std::int64_t{0}});
    ADD_FAILURE() << "no error";
  } catch (const IntegrityError& e) {
    EXPECT_EQ(e.constraint(), "sized_size_check");
    EXPECT_THAT(e.what(), HasSubstr("23514"));
  }
}

TEST_F(PostgresTest, TransactionControlRefusesMisuse) {
  db().begin();
  EXPECT_THROW(db().begin(), TransactionManagementError);
  EXPECT_THROW(db().savepoint("bad name; DROP TABLE x"), TransactionManagementError);
  db().rollback();
  EXPECT_NO_THROW(db().rollback()) << "a rollback with nothing open is harmless cleanup";
}

// On PostgreSQL one failed statement dooms the whole transaction, and COMMIT
// then quietly rolls it back: the driver says so instead.
TEST_F(PostgresTest, CommitOfAFailedTransactionReportsTheRollback) {
  db().execute("CREATE TABLE kept (n bigint UNIQUE)");
  db().begin();
  db().execute("INSERT INTO kept (n) VALUES (1)");
  EXPECT_THROW(db().execute("INSERT INTO kept (n) VALUES (1)"), IntegrityError);
  try {
    db().commit();
    ADD_FAILURE() << "commit reported success";
  } catch (const StoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr("rolled back, not committed"));
  }
  EXPECT_EQ(single_value(db(), "SELECT count(*) FROM kept"), Value(std::int64_t{0}));
}

// A deferred constraint fails at COMMIT, which ends the transaction; the
// caller's rollback afterwards must not hide the IntegrityError.
TEST_F(PostgresTest, FailedCommitEndsTheTransactionAndRollbackStaysQuiet) {
  db().execute("CREATE TABLE deferred (n bigint CONSTRAINT deferred_n_uniq UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  db().begin();
  db().execute("INSERT INTO deferred (n) VALUES (1), (1)");
  try {
    db().commit();
    ADD_FAILURE() << "commit reported success";
  } catch (const IntegrityError& e) {
    EXPECT_EQ(e.constraint(), "deferred_n_uniq");
  }
  EXPECT_NO_THROW(db().rollback());
  EXPECT_EQ(single_value(db(), "SELECT count(*) FROM deferred"), Value(std::int64_t{0}));
}

TEST_F(PostgresTest, RowLockHeldElsewhereGivesStoreBusyAfterTheLockTimeout) {
  db().execute("CREATE TABLE port (n bigint PRIMARY KEY, owner text)");
  db().execute("INSERT INTO port (n) VALUES (4000)");
  auto holder = store().connect();
  holder->begin();
  holder->execute("SELECT n FROM port WHERE n = ? FOR UPDATE", {std::int64_t{4000}});

  auto waiter = store().connect({.busy_timeout_ms = 200});
  try {
    waiter->execute("UPDATE port SET owner = ? WHERE n = ?", {std::string("waiter"), std::int64_t{4000}});
    ADD_FAILURE() << "the update did not wait for the lock";
  } catch (const StoreBusy& e) {
    EXPECT_THAT(e.what(), HasSubstr("lock"));
  }

  holder->rollback();
  EXPECT_EQ(
      waiter->execute("UPDATE port SET owner = ? WHERE n = ?", {std::string("waiter"), std::int64_t{4000}}).affected,
      1);
}

TEST_F(PostgresTest, DeadlockIsAPlainStoreErrorThatSaysSo) {
  db().execute("CREATE TABLE pair (n bigint PRIMARY KEY, v bigint)");
  db().execute("INSERT INTO pair (n, v) VALUES (1, 0), (2, 0)");
  auto first = store().connect({.busy_timeout_ms = 0});
  auto second = store().connect({.busy_timeout_ms = 0});
  first->begin();
  second->begin();
  first->execute("UPDATE pair SET v = 1 WHERE n = 1");
  second->execute("UPDATE pair SET v = 2 WHERE n = 2");

  // Each now wants the other's row. The server aborts one of the two, which
  // frees its locks at once, so the other statement then goes through.
  std::exception_ptr first_error;
  std::thread crossing([&] {
    try {
      first->execute("UPDATE pair SET v = 1 WHERE n = 2");
    } catch (...) {
      first_error = std::current_exception();
    }
  });
  std::exception_ptr second_error;
  try {
    second->execute("UPDATE pair SET v = 2 WHERE n = 1");
  } catch (...) {
    second_error = std::current_exception();
  }
  crossing.join();
  first->rollback();
  second->rollback();

  ASSERT_NE(!first_error, !second_error) << "exactly one of the two is aborted";
  try {
    std::rethrow_exception(first_error ? first_error : second_error);
  } catch (const StoreError& e) {
    EXPECT_EQ(typeid(e), typeid(StoreError));
    EXPECT_THAT(e.what(), HasSubstr("aborted the transaction to break a deadlock"));
    EXPECT_THAT(e.what(), HasSubstr("40P01"));
  }
}

TEST_F(PostgresTest, TerminatedBackendGivesConnectionLostAndAFreshConnectionWorks) {
  db().execute("CREATE TABLE lost (n bigint)");
  auto victim = store().connect();
  victim->begin();
  victim->execute("INSERT INTO lost (n) VALUES (1)");
  Value pid = single_value(*victim, "SELECT pg_backend_pid()");

  // The timeout makes the call wait until the backend is gone.
  EXPECT_EQ(single_value(db(), "SELECT pg_terminate_backend(CAST(? AS integer), 5000)", {pid}), Value(true));

  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      victim->execute("SELECT 1");
      ADD_FAILURE() << "the terminated connection still answered";
    } catch (const ConnectionLost& e) {
      EXPECT_THAT(e.what(), HasSubstr("connection to the store was lost"));
      if (attempt == 0) {
        EXPECT_THAT(e.what(), HasSubstr("the open transaction was not committed"));
      }
    }
  }
  // COMMIT is never sent on a connection known to be lost: no doubt.
  try {
    victim->commit();
    ADD_FAILURE() << "the commit reported success";
  } catch (const ConnectionLost& e) {
    EXPECT_THAT(e.what(), HasSubstr("the open transaction was not committed"));
  }

  auto fresh = store().connect();
  EXPECT_EQ(single_value(*fresh, "SELECT count(*) FROM lost"), Value(std::int64_t{0}));
}

}  // namespace
