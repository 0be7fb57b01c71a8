// Transactions of a session: nesting as savepoints, on-commit hooks that
// run once after the outermost commit and never after a rollback, and
// before-commit hooks that run in it just before its commit.

#include <gtest/gtest.h>

#include "support/sample_store.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using test_support::Owner;

// Checks what atomic() blocks keep and when their hooks run. Hooks leave their trace in a counter
// or an event list, and a second session shows which owners are committed, since it does not see
// the open transaction's work. An exception that leaves a block rolls that block back; caught
// inside the outer block, it costs only the nested one. The last test does without the fixture and
// opens an in-memory store through its own host.
class TransactionsTest : public test_support::SampleStoreTest {
 protected:
  std::int64_t owners_seen_by_another_session() { return Owner::objects(*other_session()).count(); }
};

TEST_F(TransactionsTest, HookRunsAtOnceWithoutTransaction) {
  int runs = 0;
  // With no transaction open there is no commit to wait for, so the hook runs before on_commit
  // returns.
  session().on_commit([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST_F(TransactionsTest, HooksRunAfterOutermostCommitInOrder) {
  std::vector<std::string> events;
  session().atomic([&] {
    session().on_commit([&] { events.push_back("outer"); });
    session().atomic([&] {
      stored_owner("inner");
      session().on_commit([&] { events.push_back("inner"); });
    });
    EXPECT_TRUE(events.empty());  // a released savepoint is not a commit
    EXPECT_EQ(owners_seen_by_another_session(), 0);
  });
  // Hooks keep the order of registration across nesting levels: "outer" was registered before the
  // nested block began.
  EXPECT_EQ(events, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(owners_seen_by_another_session(), 1);
}

TEST_F(TransactionsTest, RolledBackSavepointDropsItsWorkAndHooks) {
  std::vector<std::string> events;
  session().atomic([&] {
    stored_owner("kept");
    session().on_commit([&] { events.push_back("kept"); });
    // The exception is caught within the outer block. If it went further, the outer block would
    // roll back too and "kept" would be lost.
    EXPECT_THROW(session().atomic([&] {
      stored_owner("dropped");
      session().on_commit([&] { events.push_back("dropped"); });
      throw std::runtime_error("fail inside");
    }),
                 std::runtime_error);
  });
  EXPECT_EQ(events, std::vector<std::string>{"kept"});
  auto owners = Owner::objects(session()).all();
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners.front()->name, "kept");
}

// A before-commit hook works inside the outermost transaction, after the
// block's own work and before the commit's hooks; a block that rolls back
// drops its hooks, and a hook that throws fails the commit.
TEST_F(TransactionsTest, BeforeCommitHooksRunInTheTransactionJustBeforeItsCommit) {
  std::vector<std::string> events;
  session().atomic([&] {
    // Registered first, yet it runs after "block done", because it waits for the end of the
    // outermost block.
    session().before_commit([&] {
      events.push_back("before commit, " + std::to_string(owners_seen_by_another_session()) + " seen elsewhere");
      stored_owner("by the hook");
    });
    session().on_commit([&] { events.push_back("after commit"); });
    EXPECT_THROW(session().atomic([&] {
      session().before_commit([&] { events.push_back("dropped"); });
      throw std::runtime_error("fail inside");
    }),
                 std::runtime_error);
    stored_owner("by the block");
    events.push_back("block done");
  });
  EXPECT_EQ(events, (std::vector<std::string>{"block done", "before commit, 0 seen elsewhere", "after commit"}));
  // The two owners are "by the block" and "by the hook": what the hook stores is committed with
  // the rest.
  EXPECT_EQ(owners_seen_by_another_session(), 2);

  EXPECT_THROW(session().atomic([&] {
    stored_owner("rolled back");
    session().before_commit([] { throw std::runtime_error("refused"); });
  }),
               std::runtime_error);
  // The hook's exception comes out of atomic() and the block's owner is rolled back, so the count
  // stays at 2.
  EXPECT_EQ(owners_seen_by_another_session(), 2);
  EXPECT_FALSE(session().in_transaction());
}

TEST_F(TransactionsTest, RollbackRunsNoHook) {
  int runs = 0;
  EXPECT_THROW(session().atomic([&] {
    stored_owner();
    session().on_commit([&] { ++runs; });
    throw std::runtime_error("fail");
  }),
               std::runtime_error);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(owners_seen_by_another_session(), 0);
  session().on_commit([&] { ++runs; });  // the session is usable afterwards
  EXPECT_EQ(runs, 1);
}

TEST_F(TransactionsTest, FailedHookLeavesTheCommitStandingAndTheOtherHooksRun) {
  std::vector<std::string> events;
  try {
    session().atomic([&] {
      stored_owner();
      session().on_commit([&] { throw std::runtime_error("release refused"); });
      session().on_commit([&] { events.push_back("later"); });
    });
    // A non-fatal failure, so the checks after the try block still run.
    ADD_FAILURE() << "the failed hook was not reported";
  } catch (const zkcore::platform::AfterCommitError& e) {
    EXPECT_NE(std::string(e.what()).find("committed"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("release refused"), std::string::npos) << e.what();
    // first_failure() holds the hook's own exception, which keeps its type when thrown again.
    EXPECT_THROW(std::rethrow_exception(e.first_failure()), std::runtime_error);
  }
  EXPECT_EQ(events, std::vector<std::string>{"later"});
  EXPECT_FALSE(session().in_transaction());
  EXPECT_EQ(owners_seen_by_another_session(), 1);
}

TEST_F(TransactionsTest, FailedStatementInsideSavepointLeavesTheOuterTransactionUsable) {
  session().atomic([&] {
    stored_owner("first");
    // PostgreSQL refuses further statements in a transaction after an error until it is rolled
    // back to a savepoint. The nested block supplies that savepoint, and without it "second" could
    // not be stored.
    EXPECT_THROW(session().atomic([&] { session().connection().execute("SELECT * FROM no_such_table"); }),
                 zkcore::platform::StoreError);
    stored_owner("second");
  });
  EXPECT_EQ(owners_seen_by_another_session(), 2);
}

TEST_F(TransactionsTest, NestedBlockWhoseWorkCannotBeKeptEndsAndTheOuterGoesOn) {
  int inner_hooks = 0;
  session().atomic([&] {
    stored_owner("kept");
    try {
      session().atomic([&] {
        session().on_commit([&] { ++inner_hooks; });
        // A failed statement the caller chose to ignore: PostgreSQL then
        // refuses to release the savepoint, SQLite keeps the block.
        try {
          session().connection().execute("INSERT INTO samples_owner (name) VALUES (NULL)");
        } catch (const zkcore::platform::IntegrityError&) {
        }
      });
    } catch (const zkcore::platform::StoreError&) {
      // Only PostgreSQL gets here; on SQLite the nested block ends normally.
      EXPECT_TRUE(on_postgres());
    }
    // Either way the nested level must be gone from the stack, or the outer block would end the
    // wrong level.
    EXPECT_EQ(session().transactions().depth(), 1u);
    stored_owner("after");
  });
  EXPECT_FALSE(session().in_transaction());
  EXPECT_EQ(owners_seen_by_another_session(), 2);
  // On PostgreSQL the hook is dropped with its block. On SQLite the block is kept, and its hook
  // runs after the outer commit.
  EXPECT_EQ(inner_hooks, on_postgres() ? 0 : 1);
}

TEST_F(TransactionsTest, FailedCommitEndsTheTransaction) {
  int runs = 0;
  EXPECT_THROW(session().atomic([&] {
    // Both settings last only for the current transaction, so they are made inside the block.
    session().connection().execute(on_postgres() ? "SET CONSTRAINTS ALL DEFERRED" : "PRAGMA defer_foreign_keys = ON");
    auto orphan = new_sample(*stored_owner());
    orphan->owner.set_id(999999);
    zkcore::platform::save_record(*orphan);  // the foreign key is checked only at commit
    session().on_commit([&] { ++runs; });
  }),
               zkcore::platform::IntegrityError);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(session().in_transaction());
  session().atomic([&] { stored_owner("next"); });  // a new transaction starts and commits
  // Only "next" counts: the owner stored for the orphan went with the failed commit.
  EXPECT_EQ(owners_seen_by_another_session(), 1);
}

TEST(MemoryStoreTest, SessionsOneAfterAnotherShareTheStore) {
  zkcore::platform::Host host(zkcore::platform::HostOptions{.store_url = "sqlite::memory:"});
  test_support::register_samples(host);
  {
    // The inner scope ends this session before the next one opens, since a memory store takes one
    // session at a time, as `third` shows below.
    zkcore::platform::Session first(host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(first);
  }
  zkcore::platform::Session second(host);
  // The count works only if the tables outlived the session that created them.
  EXPECT_EQ(Owner::objects(second).count(), 0);
  EXPECT_THROW(zkcore::platform::Session third(host), zkcore::platform::StoreError);
}

}  // namespace
