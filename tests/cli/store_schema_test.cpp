// legctl and the store's schema: only migrate creates a store or its tables,
// every other command refuses a store that is missing, not migrated or of
// another schema version, migrate --check names what does not match, and
// several migrations at once are safe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/store/connection.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::LegctlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every command that reads or writes the store, as a user would type it.
const std::vector<std::vector<std::string>> kStoreCommands = {
    {"leg", "list"},
    {"leg", "show", "1"},
    {"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "sim_pin=1234"},
    {"leg", "update", "1", "note=roof"},
    {"leg", "delete", "1"},
    {"leg", "explain", "1"},
    {"leg", "config", "1"},
    {"leg", "history", "1", "--start", "0"},
    {"leg", "health", "1"},
    {"leg", "detect-mtus", "1"},
    {"leg", "renew-dhcp", "1"},
    {"status", "report", "bonder", "1", "state=up"},
    {"ports"},
    {"metrics"},
    {"loaddata", EXAMPLES_DIR "/surroundings.json"},
    {"dumpdata"},
};

// Joins the arguments with single spaces, so that a failure names the command as typed: {"leg",
// "show", "1"} gives "leg show 1".
std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

// The fixture does not migrate: a test starts with a store that has no tables and runs migrate
// itself where it needs them. Tests act on the store through the legctl binary, and prepare or
// inspect it through store().connect(), which goes round the checks that legctl makes.
class StoreSchemaTest : public test_support::StoreTest {
 protected:
  // The global options go in front of the command's own words. `args` is a copy, so the lists in
  // kStoreCommands stay as they are.
  std::vector<std::string> command_line(const std::string& store_url, std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config", EXAMPLES_DIR "/legctl.toml", "--db", store_url});
    return args;
  }

  // Runs against the fixture's own store; legctl_on takes the URL of another one, such as a path
  // where no file exists.
  LegctlOutcome legctl(std::vector<std::string> args) { return legctl_on(url(), std::move(args)); }
  LegctlOutcome legctl_on(const std::string& store_url, std::vector<std::string> args) {
    // run_legctl takes a list of runs and returns a list of outcomes; with a single run, front()
    // is its outcome.
    return test_support::run_legctl(dir_.path(), {{command_line(store_url, std::move(args)), kQuiet}}).front();
  }

  // Every command of kStoreCommands at once on `store_url`: each fails with
  // status 4 and exactly the one line `message`.
  void expect_every_command_refused(const std::string& store_url, const std::string& message) {
    std::vector<test_support::LegctlRun> runs;
    // Runs are added in the order of kStoreCommands, because the loop below uses one index for
    // both an outcome and the command that it names in the trace.
    for (const auto& args : kStoreCommands) runs.push_back({command_line(store_url, args), kQuiet});
    std::vector<LegctlOutcome> outcomes = test_support::run_legctl(dir_.path(), runs);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      SCOPED_TRACE(describe(kStoreCommands[i]));
      EXPECT_EQ(outcomes[i].status, 4);
      // The whole of stderr is compared, so a second line, such as a log message or a follow-up
      // error, fails the test too.
      EXPECT_EQ(outcomes[i].err, "legctl: error: " + message + "\n");
      EXPECT_EQ(outcomes[i].out, "");
    }
  }

  // Runs a query that yields one number, and reads the first column of its first row. at() throws
  // on an empty result, which fails the test instead of reading past the end.
  std::int64_t count(const std::string& sql) {
    return zkcore::platform::as_int(store().connect()->execute(sql).rows.at(0).at(0));
  }

  // Each store lists its tables in a catalogue of its own. On PostgreSQL the count is limited to
  // the current schema, so tables elsewhere in the database do not matter; on SQLite the filter on
  // type leaves out indexes.
  std::int64_t tables_in_store() {
    return count(on_postgres() ? "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()"
                               : "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  }

  // The environment of each legctl run here. Log lines below warning would land on the stderr that
  // the tests compare exactly.
  const std::vector<std::string> kQuiet = {"LEGCTL_LOG_LEVEL=warning"};
  test_support::TempDir dir_;
};

TEST_F(StoreSchemaTest, AnUnmigratedStoreIsOneLineAndStaysEmpty) {
  expect_every_command_refused(url(), "the store has no schema; run `legctl migrate`");
  EXPECT_EQ(tables_in_store(), 0) << "a command created tables (the cache's too) in a store it refused";
  if (!on_postgres()) {
    // The cache's file is named after the store's: the "sqlite:" prefix is cut off the URL to get
    // the path, and ".cache" is added.
    EXPECT_FALSE(fs::exists(url().substr(std::string("sqlite:").size()) + ".cache"));
  }
}

TEST_F(StoreSchemaTest, AMissingSqliteStoreIsOneLineAndIsNotCreated) {
  if (on_postgres()) GTEST_SKIP() << "a SQLite path";
  // A directory of its own, apart from the dir_ that is handed to run_legctl, so that is_empty()
  // notices whatever file a command leaves, be it the store, its cache or a lock.
  test_support::TempDir elsewhere;
  const fs::path mistyped = elsewhere.path() / "stroe.sqlite3";
  expect_every_command_refused("sqlite:" + mistyped.string(),
                               "the SQLite store '" + mistyped.string() +
                                   "' does not exist; check the path, or run `legctl migrate` to create it");
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "a command created a file beside the missing store";
  // migrate --check is not in kStoreCommands, so it is tried separately: it only looks, and must
  // refuse the missing path as the others do. The plain migrate further down is the one call that
  // may create the file.
  LegctlOutcome checked = legctl_on("sqlite:" + mistyped.string(), {"migrate", "--check"});
  EXPECT_EQ(checked.status, 4);
  EXPECT_THAT(checked.err, HasSubstr("does not exist"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "the check created the store";

  LegctlOutcome migrated = legctl_on("sqlite:" + mistyped.string(), {"migrate"});
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_TRUE(fs::exists(mistyped));
}

TEST_F(StoreSchemaTest, ANewerStoreIsRefusedByEveryCommandNamingBothVersions) {
  ASSERT_EQ(legctl({"migrate"}).status, 0);
  const int newer = zkcore::platform::kSchemaVersion + 1;
  // The version is raised by SQL after a normal migration, so the tables are all in place and only
  // the recorded number differs. With a program at version 2 the store now says 3, and the refusal
  // must name both.
  store().connect()->execute("UPDATE legctl_schema SET version = ?", {zkcore::platform::Value{std::int64_t{newer}}});
  const std::string refusal = "the store's schema version " + std::to_string(newer) +
                              " is newer than this program's (" + std::to_string(zkcore::platform::kSchemaVersion) +
                              "); upgrade legctl";

  expect_every_command_refused(url(), refusal);
  // zkcore_bond exists since the migration above, so the count can be taken; loaddata was among
  // the refused commands and must have stopped before its first row.
  EXPECT_EQ(count("SELECT count(*) FROM zkcore_bond"), 0) << "loaddata wrote to a newer store";
  // migrate must not take a newer store back to its own version: it gives the same refusal as the
  // other commands.
  LegctlOutcome migrated = legctl({"migrate"});
  EXPECT_EQ(migrated.status, 4);
  EXPECT_EQ(migrated.err, "legctl: error: " + refusal + "\n");
  LegctlOutcome checked = legctl({"migrate", "--check"});
  EXPECT_EQ(checked.status, 4);
  EXPECT_THAT(checked.err, HasSubstr("recorded schema version " + std::to_string(newer)));
}

TEST_F(StoreSchemaTest, MigrateCheckNamesEveryMissingTableAndColumn) {
  // On a store without tables, the check reports them all as missing; the test pins the start of
  // the list and one table from its middle.
  LegctlOutcome fresh = legctl({"migrate", "--check"});
  EXPECT_EQ(fresh.status, 4);
  EXPECT_THAT(fresh.err, StartsWith("legctl: error: the store does not match schema version 2: missing table "
                                    "legctl_schema, missing table auth_user, "));
  EXPECT_THAT(fresh.err, HasSubstr(", missing table zkcore_leg, "));
  EXPECT_EQ(tables_in_store(), 0) << "the check changed the store";

  ASSERT_EQ(legctl({"migrate"}).status, 0);
  LegctlOutcome current = legctl({"migrate", "--check"});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "Schema version 2: up to date\n");
  LegctlOutcome current_json = legctl({"migrate", "--check", "--json"});
  EXPECT_EQ(Json::parse(current_json.out), Json::parse(R"({"version": 2, "up_to_date": true})"));

  // Three kinds of damage: a column gone from the base leg table, one from a subclass's table, and
  // a whole table. The recorded version stays 2, so the check has to compare the tables themselves
  // to find them.
  auto db = store().connect();
  db->execute("ALTER TABLE zkcore_leg DROP COLUMN note");
  db->execute("ALTER TABLE zkcore_mobilebroadbandleg DROP COLUMN mock");
  db->execute("DROP TABLE zkcore_dhcpleg");
  // Closes the test's connection before legctl opens the store in another process.
  db.reset();
  LegctlOutcome damaged = legctl({"migrate", "--check"});
  EXPECT_EQ(damaged.status, 4);
  // Missing tables come first, then missing columns as table.column.
  EXPECT_EQ(damaged.err,
            "legctl: error: the store does not match schema version 2: missing table zkcore_dhcpleg, missing column "
            "zkcore_leg.note, missing column zkcore_mobilebroadbandleg.mock\n");

  // migrate creates the missing table only when it can bring the whole store
  // up to date: a missing column fails it, and it changes nothing.
  LegctlOutcome migrated = legctl({"migrate"});
  EXPECT_EQ(migrated.status, 4);
  EXPECT_THAT(migrated.out, Not(HasSubstr("already up to date")));
  EXPECT_EQ(migrated.err,
            "legctl: error: the store's tables lack columns of schema version 2: zkcore_leg.note, "
            "zkcore_mobilebroadbandleg.mock; migrate creates missing tables, it does not change existing ones\n");
  // The dropped table is still missing, which shows that the failed migrate did not create it on
  // the way to its error.
  EXPECT_THAT(legctl({"migrate", "--check"}).err, HasSubstr("missing table zkcore_dhcpleg"));
}

// A store of schema version 1 (before the change feed) is refused until
// migrate adds the feed's two tables; its legs are then listed as before.
TEST_F(StoreSchemaTest, AVersionOneStoreIsMigratedByAddingTheChangeFeed) {
  ASSERT_EQ(legctl({"migrate"}).status, 0);
  ASSERT_EQ(legctl({"loaddata", EXAMPLES_DIR "/surroundings.json", EXAMPLES_DIR "/interface_legs.json"}).status, 0);
  {
    // Makes a version 1 store out of a current one: the two tables that version 2 added are
    // dropped and the recorded version is set back. The block closes the connection before legctl
    // runs again.
    auto db = store().connect();
    db->execute("DROP TABLE zkcore_legchange");
    db->execute("DROP TABLE zkcore_changecounter");
    db->execute("UPDATE legctl_schema SET version = 1");
  }
  LegctlOutcome refused = legctl({"leg", "list"});
  EXPECT_EQ(refused.status, 4);
  EXPECT_THAT(refused.err, HasSubstr("schema version 1 is older than this program's (2); run `legctl migrate`"));
  LegctlOutcome migrated = legctl({"migrate"});
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  // The exact output shows that these two tables were the only ones created, and in which order.
  EXPECT_EQ(migrated.out,
            "Schema version 1 -> 2\nCreated table zkcore_legchange\nCreated table zkcore_changecounter\n");
  LegctlOutcome listed = legctl({"--json", "leg", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The three legs loaded before the store was set back have survived the migration.
  EXPECT_EQ(Json::parse(listed.out).size(), 3u);
}

// Several processes migrating one fresh store at once: one creates the
// tables, the others wait for it and find nothing to do. On SQLite the store
// file does not exist yet either.
TEST_F(StoreSchemaTest, ConcurrentMigrationsOfAFreshStoreAllSucceed) {
  constexpr int migrations = 6;
  // The fixture's store serves on PostgreSQL; on SQLite the path is a new one, so the processes
  // also compete to create the file.
  const std::string store_url = on_postgres() ? url() : "sqlite:" + (dir_.path() / "new.sqlite3").string();
  // Six copies of one run, all with the same store URL.
  std::vector<test_support::LegctlRun> runs(migrations, {command_line(store_url, {"migrate"}), kQuiet});
  std::vector<LegctlOutcome> outcomes = test_support::run_legctl(dir_.path(), runs);

  int created = 0;
  for (const LegctlOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Waiting for the other process must stay silent: a "locked" or "already exists" error from
    // the store would show up here.
    EXPECT_EQ(outcome.err, "");
    // Only the start is compared, as the lines naming the created tables follow it. A process that
    // came later finds version 2 and prints the other message.
    if (outcome.out.starts_with("Schema version 0 -> 2\n")) {
      ++created;
    } else {
      EXPECT_EQ(outcome.out, "Schema version 2: already up to date\n");
    }
  }
  // Exactly one process may report the step from 0 to 2; a second would mean that two of them had
  // both seen an empty store.
  EXPECT_EQ(created, 1);
  LegctlOutcome checked = legctl_on(store_url, {"migrate", "--check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

}  // namespace
