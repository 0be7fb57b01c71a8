// How the PostgreSQL driver bounds its waits and says what a lost connection
// leaves unsettled: a server that accepts and never answers, one that stops
// answering in the middle of a session (a proxy that freezes, and a real
// server stopped with SIGSTOP), and a connection cut before COMMIT was sent
// or right after it reached the server. Runs only when
// LEGCTL_TEST_STORE=postgresql.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/pg_proxy.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/transactions.h"

namespace {

using test_support::PgProxy;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using zkcore::platform::CommitInDoubt;
using zkcore::platform::ConnectionLost;
using zkcore::platform::ConnectOptions;
using zkcore::platform::StoreError;
using zkcore::platform::Value;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What `action` raised, and after how long; the test fails when it raised
// nothing.
struct Raised {
  std::exception_ptr error;
  std::string message;
  Clock::duration took;
};

Raised raised(const std::function<void()>& action) {
  auto started = Clock::now();
  try {
    action();
  } catch (const std::exception& e) {
    return {std::current_exception(), e.what(), Clock::now() - started};
  }
  ADD_FAILURE() << "no error";
  return {nullptr, "", Clock::now() - started};
}

template <class Error>
bool is(const Raised& raised) {
  try {
    if (raised.error) std::rethrow_exception(raised.error);
  } catch (const Error&) {
    return true;
  } catch (...) {
  }
  return false;
}

std::string in_ms(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

class PostgresFaultTest : public test_support::ConnectionTest {
 protected:
  void SetUp() override {
    if (test_support::store_kind() != test_support::StoreKind::postgresql) GTEST_SKIP() << "PostgreSQL only";
    ConnectionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db().execute("CREATE TABLE saved (n bigint)");
  }

  std::unique_ptr<zkcore::platform::Connection> through(PgProxy& proxy, const ConnectOptions& options = {}) {
    return zkcore::platform::connect(proxy.url_for(url()), options);
  }

  std::int64_t saved_rows() {
    return zkcore::platform::as_int(db().execute("SELECT count(*) FROM saved").rows.at(0).at(0));
  }
};

TEST_F(PostgresFaultTest, ConnectingToAServerThatNeverAnswersFailsWithinTheBound) {
  struct Case {
    const char* url_params;
    int connect_timeout_ms;
    const char* says;
    Clock::duration at_least;
  };
  const Case cases[] = {
      {"", 300, "did not answer within 300 ms", 300ms},
      // The URL's own connect_timeout wins over the option.
      {"&connect_timeout=1", 60000, "did not answer within 1000 ms", 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_params);
    PgProxy proxy(url());
    proxy.freeze();  // the kernel still accepts: the client's startup packet is never answered
    Raised error = raised([&] {
      zkcore::platform::connect(proxy.url_for(url()) + c.url_params, {.connect_timeout_ms = c.connect_timeout_ms});
    });
    EXPECT_TRUE(is<StoreError>(error)) << error.message;
    EXPECT_THAT(error.message, AllOf(HasSubstr("cannot connect to the PostgreSQL store"), HasSubstr(c.says)));
    EXPECT_GE(error.took, c.at_least);
    EXPECT_LT(error.took, c.at_least + 2s) << in_ms(error.took);
  }
}

TEST_F(PostgresFaultTest, TheSessionHasTheStatementTimeoutOfItsOptionsAndKeepsItsConnectionAfterIt) {
  auto connection = store().connect({.statement_timeout_ms = 200});
  EXPECT_EQ(connection->execute("SHOW statement_timeout").rows.at(0).at(0), Value(std::string("200ms")));
  Raised error = raised([&] { connection->execute("SELECT pg_sleep(5)"); });
  EXPECT_FALSE(is<ConnectionLost>(error)) << error.message;
  EXPECT_THAT(error.message, HasSubstr("canceling statement due to statement timeout"));
  EXPECT_LT(error.took, 2s) << in_ms(error.took);
  EXPECT_EQ(connection->execute("SELECT 1").rows.at(0).at(0), Value(std::int64_t{1}));
}

// The server takes the statement and never answers: after the statement
// timeout and 2 s more the connection is given up, and the error says what
// that leaves unsettled.
TEST_F(PostgresFaultTest, AServerThatStopsAnsweringIsGivenUpAfterTheStatementBound) {
  struct Case {
    const char* what;
    bool in_transaction;
    std::function<void(zkcore::platform::Connection&)> in_flight;
    bool in_doubt;
    const char* says;
  };
  const Case cases[] = {
      {"a statement outside a transaction", false,
       [](zkcore::platform::Connection& c) { c.execute("INSERT INTO saved (n) VALUES (1)"); }, false, "in: INSERT"},
      {"a statement in a transaction", true,
       [](zkcore::platform::Connection& c) { c.execute("INSERT INTO saved (n) VALUES (1)"); }, false,
       "the open transaction was not committed"},
      {"COMMIT", true, [](zkcore::platform::Connection& c) { c.commit(); }, true,
       "whether the transaction was committed is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PgProxy proxy(url());
    auto connection = through(proxy, {.statement_timeout_ms = 200});
    if (c.in_transaction) {
      connection->begin();
      connection->execute("SELECT 1");
    }
    proxy.freeze();
    Raised error = raised([&] { c.in_flight(*connection); });
    EXPECT_EQ(is<CommitInDoubt>(error), c.in_doubt) << error.message;
    EXPECT_EQ(is<ConnectionLost>(error), !c.in_doubt) << error.message;
    EXPECT_THAT(error.message, AllOf(HasSubstr("did not answer within 2200 ms"), HasSubstr(c.says)));
    EXPECT_THAT(error.message, Not(HasSubstr("rolled back")));
    EXPECT_GE(error.took, 2200ms);
    EXPECT_LT(error.took, 4s) << in_ms(error.took);

    Raised next = raised([&] { connection->execute("SELECT 1"); });
    EXPECT_TRUE(is<ConnectionLost>(next)) << next.message;
    EXPECT_LT(next.took, 500ms) << "a connection given up stays given up";
  }
}

// A pipeline and a result read row by row wait through the same bound as
// any statement, and a server that stops answering in the middle of either
// is given up the same way.
TEST_F(PostgresFaultTest, PipelinesAndStreamedReadsAreGivenUpAfterTheStatementBound) {
  struct Case {
    const char* what;
    std::function<void(zkcore::platform::Connection&)> in_flight;
    const char* says;
  };
  const Case cases[] = {
      {"a pipeline",
       [](zkcore::platform::Connection& c) {
         const std::vector<zkcore::platform::PipelinedStatement> statements = {
             {.sql = "INSERT INTO saved (n) VALUES (1)", .params = {}, .chained = false},
             {.sql = "SELECT count(*) FROM saved", .params = {}, .chained = false}};
         (void)c.execute_pipeline(statements);
       },
       "in: INSERT"},
      {"a streamed read",
       [](zkcore::platform::Connection& c) {
         c.execute_each("SELECT n FROM saved", {}, [](zkcore::platform::Row&) {});
       },
       "in: SELECT n FROM saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PgProxy proxy(url());
    auto connection = through(proxy, {.statement_timeout_ms = 200});
    connection->execute("SELECT 1");
    proxy.freeze();
    Raised error = raised([&] { c.in_flight(*connection); });
    EXPECT_TRUE(is<ConnectionLost>(error)) << error.message;
    EXPECT_THAT(error.message, AllOf(HasSubstr("did not answer within 2200 ms"), HasSubstr(c.says)));
    EXPECT_GE(error.took, 2200ms);
    EXPECT_LT(error.took, 4s) << in_ms(error.took);
    Raised next = raised([&] { connection->execute("SELECT 1"); });
    EXPECT_TRUE(is<ConnectionLost>(next)) << next.message;
  }
}

// The server got COMMIT and committed; its answer never came back. Claiming
// a rollback here is what made callers store the same work twice.
TEST_F(PostgresFaultTest, AConnectionCutRightAfterCommitReachedTheServerIsInDoubt) {
  PgProxy proxy(url());
  auto connection = through(proxy);
  zkcore::platform::Transactions transactions(*connection);
  bool hook_ran = false;
  transactions.begin();
  transactions.on_commit([&] { hook_ran = true; });
  connection->execute("INSERT INTO saved (n) VALUES (1)");
  proxy.cut_after_next_commit();

  Raised error = raised([&] { transactions.commit(); });
  ASSERT_EQ(proxy.commits_cut(), 1);
  EXPECT_TRUE(is<CommitInDoubt>(error)) << error.message;
  EXPECT_THAT(error.message, HasSubstr("whether the transaction was committed is unknown"));
  EXPECT_THAT(error.message, Not(HasSubstr("rolled back")));
  EXPECT_FALSE(hook_ran) << "after-commit hooks run only after a commit that was seen";
  EXPECT_FALSE(transactions.active());

  auto deadline = Clock::now() + 5s;
  while (saved_rows() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(saved_rows(), 1) << "the server committed what the client could not hear about";
}

// A cut before COMMIT went out: the transaction cannot have been committed,
// and the error says so (no doubt).
TEST_F(PostgresFaultTest, AConnectionCutBeforeCommitWasSentIsLostAndStoresNothing) {
  struct Case {
    const char* what;
    std::function<void(zkcore::platform::Connection&)> after_cut;
  };
  const Case cases[] = {
      {"the next statement", [](zkcore::platform::Connection& c) { c.execute("INSERT INTO saved (n) VALUES (2)"); }},
      {"COMMIT", [](zkcore::platform::Connection& c) { c.commit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PgProxy proxy(url());
    auto connection = through(proxy);
    connection->begin();
    connection->execute("INSERT INTO saved (n) VALUES (1)");
    proxy.cut();
    Raised error = raised([&] { c.after_cut(*connection); });
    EXPECT_TRUE(is<ConnectionLost>(error)) << error.message;
    EXPECT_THAT(error.message, HasSubstr("the open transaction was not committed"));
    EXPECT_EQ(saved_rows(), 0);
  }
}

// A connection's deadline ends a wait for an answer, whatever the statement's
// own bound; once it has passed nothing more is sent, so a COMMIT left
// unsent is a certain rollback, never in doubt.
TEST_F(PostgresFaultTest, ADeadlineEndsEveryWaitAndAfterItNoCommitIsSent) {
  struct Case {
    const char* what;
    std::function<void(zkcore::platform::Connection&)> slow;
  };
  const Case cases[] = {
      {"a statement", [](zkcore::platform::Connection& c) { c.execute("SELECT pg_sleep(10)"); }},
      {"a pipeline",
       [](zkcore::platform::Connection& c) {
         const std::vector<zkcore::platform::PipelinedStatement> statements = {
             {.sql = "SELECT pg_sleep(10)", .params = {}, .chained = false}};
         (void)c.execute_pipeline(statements);
       }},
      {"a streamed read",
       [](zkcore::platform::Connection& c) {
         c.execute_each("SELECT pg_sleep(10)", {}, [](zkcore::platform::Row&) {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto waiting = zkcore::platform::connect(url(), {.deadline = Clock::now() + 1s});
    Raised slow = raised([&] { c.slow(*waiting); });
    EXPECT_TRUE(is<ConnectionLost>(slow)) << slow.message;
    EXPECT_THAT(slow.message, HasSubstr("the command's deadline"));
    EXPECT_LT(slow.took, 2s) << in_ms(slow.took);
  }

  auto committing = zkcore::platform::connect(url(), {.deadline = Clock::now() + 500ms});
  committing->begin();
  committing->execute("INSERT INTO saved (n) VALUES (1)");
  std::this_thread::sleep_for(600ms);
  Raised late = raised([&] { committing->commit(); });
  EXPECT_TRUE(is<ConnectionLost>(late)) << late.message;
  EXPECT_THAT(late.message, AllOf(HasSubstr("nothing more was sent"), HasSubstr("was not committed")));
  EXPECT_EQ(saved_rows(), 0);
}

// ---- A real server stopped with SIGSTOP ------------------------------------

// A PostgreSQL server of this test's own, started by the test services
// script, so that stopping it holds up no other suite.
class OwnServer {
 public:
  OwnServer() {
    run("start");
    std::ifstream env(dir_.path() / "env");
    std::stringstream text;
    text << env.rdbuf();
    std::smatch match;
    const std::string all = text.str();
    if (std::regex_search(all, match, std::regex("LEGCTL_TEST_PG_URL=(\\S+)"))) url_ = match[1];
    if (std::regex_search(all, match, std::regex("LEGCTL_TEST_PG_PIDFILE=(\\S+)"))) pidfile_ = match[1];
  }
  ~OwnServer() {
    signal_all(SIGCONT);
    run("stop");
  }

  const std::string& url() const { return url_; }

  // The postmaster and every process it started.
  void signal_all(int signal) {
    std::ifstream pidfile(pidfile_);
    pid_t postmaster = 0;
    pidfile >> postmaster;
    if (postmaster <= 0) return;
    kill(postmaster, signal);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state;
      pid_t parent = 0;
      if (stat >> pid >> name >> state >> parent && parent == postmaster) kill(std::stoi(pid), signal);
    }
  }

 private:
  void run(const char* command) {
    std::string line = std::string(TEST_SERVICES_SCRIPT) + " " + command + " " + dir_.path().string() + " >" +
                       (dir_.path() / (std::string(command) + ".log")).string() + " 2>&1";
    if (std::system(line.c_str()) != 0) ADD_FAILURE() << "test-services " << command << " failed";
  }

  test_support::TempDir dir_;
  std::string url_;
  std::string pidfile_;
};

TEST(PostgresStoppedServer, ASessionAndANewConnectionToAStoppedServerFailWithinTheirBounds) {
  if (test_support::store_kind() != test_support::StoreKind::postgresql) GTEST_SKIP() << "PostgreSQL only";
  OwnServer server;
  ASSERT_FALSE(server.url().empty());
  const ConnectOptions options{.connect_timeout_ms = 500, .statement_timeout_ms = 300};
  auto session = zkcore::platform::connect(server.url(), options);
  session->begin();
  session->execute("SELECT 1");
  server.signal_all(SIGSTOP);

  Raised lost = raised([&] { session->execute("SELECT 1"); });
  EXPECT_TRUE(is<ConnectionLost>(lost)) << lost.message;
  EXPECT_THAT(lost.message, HasSubstr("did not answer within 2300 ms"));
  EXPECT_LT(lost.took, 4s) << in_ms(lost.took);

  Raised refused = raised([&] { zkcore::platform::connect(server.url(), options); });
  EXPECT_THAT(refused.message, HasSubstr("did not answer within 500 ms"));
  EXPECT_LT(refused.took, 2s) << in_ms(refused.took);
}

}  // namespace
