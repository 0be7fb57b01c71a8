// Schema creation and the registry: migrate is idempotent, refuses a newer
// store, and creates tables after the tables they refer to; sessions refuse
// a store without this program's schema.

#include "zkcore_leg/platform/orm/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/sample_store.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using test_support::Owner;
using test_support::Sample;

// Checks how migrate() builds and versions a store, how a session reacts to the version it finds,
// and how the registry finds and orders record types. The fixture's store is already migrated, so
// tests that need an empty one make a TestStore and put a Host over it, with the sample types
// registered before migrate() runs. The version is kept in the table legctl_schema, and tests
// overwrite it by SQL to stand for a store of an older or newer program.
class SchemaTest : public test_support::SampleStoreTest {};

TEST_F(SchemaTest, MigrateIsIdempotent) {
  // The fixture migrated once already.
  zkcore::platform::MigrationReport again = zkcore::platform::migrate(session());
  EXPECT_EQ(again.previous_version, zkcore::platform::kSchemaVersion);
  EXPECT_TRUE(again.created_tables.empty());
}

TEST_F(SchemaTest, FreshStoreReportsEveryTable) {
  test_support::TestStore fresh;
  zkcore::platform::Host host(zkcore::platform::HostOptions{fresh.url()});
  test_support::register_samples(host);
  // The session needs the migration purpose, because a session for records refuses a store that
  // has no schema yet.
  zkcore::platform::Session session(host, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::MigrationReport report = zkcore::platform::migrate(session);
  EXPECT_EQ(report.previous_version, 0);
  // The comparison is exact and includes the order: the version table comes first and
  // samples_base, samples_middle and samples_leaf follow one another. A new record type or table
  // changes this list.
  EXPECT_EQ(report.created_tables,
            (std::vector<std::string>{"legctl_schema", "auth_user", "zkconfig_recordedconfiguration", "samples_widget",
                                      "samples_owner", "samples_group", "samples_sample", "samples_base",
                                      "samples_middle", "samples_leaf"}));
}

TEST_F(SchemaTest, NewerStoreIsRefused) {
  session().connection().execute("UPDATE legctl_schema SET version = ?", {zkcore::platform::Value{std::int64_t{99}}});
  try {
    zkcore::platform::migrate(session());
    FAIL() << "no error";
  } catch (const zkcore::platform::StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("schema version 99 is newer"), std::string::npos) << error.what();
  }
}

// A session for records checks the store's schema version once per host; the
// sessions that inspect or migrate the schema take the store as it is.
TEST_F(SchemaTest, RecordSessionsRefuseAStoreWithoutThisProgramsSchema) {
  test_support::TestStore fresh;
  // Gives a new host at each call. A host that has passed the version check does not repeat it, so
  // a version changed afterwards is noticed only through another host.
  auto host_over = [&] {
    auto host = std::make_unique<zkcore::platform::Host>(zkcore::platform::HostOptions{fresh.url()});
    test_support::register_samples(*host);
    return host;
  };
  // Returns the error text, or an empty string when the session opens.
  auto refusal = [](zkcore::platform::Host& host) -> std::string {
    try {
      zkcore::platform::Session session(host);
      return "";
    } catch (const zkcore::platform::StoreError& e) {
      return e.what();
    }
  };
  auto unmigrated = host_over();
  EXPECT_EQ(refusal(*unmigrated), "the store has no schema; run `legctl migrate`");
  EXPECT_NO_THROW(zkcore::platform::Session(*unmigrated, zkcore::platform::SessionPurpose::inspection));
  {
    zkcore::platform::Session migrating(*unmigrated, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(migrating);
  }
  // The host that was refused above is accepted after the migration, so a refusal is not
  // remembered.
  EXPECT_EQ(refusal(*unmigrated), "");

  const std::int64_t newer = zkcore::platform::kSchemaVersion + 1;
  fresh.connect()->execute("UPDATE legctl_schema SET version = ?", {zkcore::platform::Value{newer}});
  EXPECT_EQ(refusal(*host_over()), "the store's schema version " + std::to_string(newer) +
                                       " is newer than this program's (" +
                                       std::to_string(zkcore::platform::kSchemaVersion) + "); upgrade legctl");
  // A stored version 0 differs from a missing table: this store is "older", the unmigrated one
  // "has no schema".
  fresh.connect()->execute("UPDATE legctl_schema SET version = ?", {zkcore::platform::Value{std::int64_t{0}}});
  EXPECT_EQ(refusal(*host_over()), "the store's schema version 0 is older than this program's (" +
                                       std::to_string(zkcore::platform::kSchemaVersion) + "); run `legctl migrate`");
}

TEST_F(SchemaTest, ReferencedTablesAreCreatedFirst) {
  auto order = zkcore::platform::creation_order(host().registry());
  auto position = [&](const zkcore::platform::RecordType& type) {
    return std::find(order.begin(), order.end(), &type);
  };
  EXPECT_LT(position(Owner::record_type()), position(Sample::record_type()));
}

TEST_F(SchemaTest, RegistryFindsTypesByNameIgnoringCase) {
  const zkcore::platform::Registry& registry = host().registry();
  EXPECT_EQ(&registry.get_model("samples", "sample"), &Sample::record_type());
  // find takes the dotted name and returns a pointer; get_model takes the two parts and throws
  // when either is unknown.
  EXPECT_EQ(registry.find("samples.OWNER"), &Owner::record_type());
  EXPECT_THROW(registry.get_model("samples", "Nothing"), zkcore::platform::LookupError);
  EXPECT_THROW(registry.get_model("other", "Sample"), zkcore::platform::LookupError);
}

}  // namespace
