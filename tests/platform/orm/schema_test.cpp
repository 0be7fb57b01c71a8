// Schema creation and the registry: migrate is idempotent, refuses a newer
// store, and creates tables after the tables they refer to.

#include "zkcore_leg/platform/orm/schema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sample_store.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using test_support::Owner;
using test_support::Sample;

// Checks platform::migrate and the host's registry, starting from a store that the fixture has
// migrated with the sample records registered. Tests that need another starting point make it
// themselves: one migrates an empty store through a host of its own, another overwrites the stored
// version before migrating again. Creation order and lookup by name are read from the registry
// alone.
class SchemaTest : public test_support::SampleStoreTest {};

TEST_F(SchemaTest, MigrateIsIdempotent) {
  // The fixture migrated once already.
  platform::MigrationReport again = platform::migrate(session());
  EXPECT_EQ(again.previous_version, platform::kSchemaVersion);
  EXPECT_TRUE(again.created_tables.empty());
}

TEST_F(SchemaTest, FreshStoreReportsEveryTable) {
  // A second store with its own host is needed, because the fixture's store has its tables by now
  // and would report none as created.
  test_support::TestStore fresh;
  platform::Host host(platform::HostOptions{fresh.url()});
  test_support::register_samples(host);
  platform::Session session(host);
  platform::MigrationReport report = platform::migrate(session);
  EXPECT_EQ(report.previous_version, 0);
  // The comparison is exact and ordered, so a new sample record must be entered here at the place
  // where migrate creates it.
  EXPECT_EQ(report.created_tables,
            (std::vector<std::string>{"legctl_schema", "auth_user", "zkconfig_recordedconfiguration", "samples_widget",
                                      "samples_owner", "samples_group", "samples_sample", "samples_base",
                                      "samples_middle", "samples_leaf"}));
}

TEST_F(SchemaTest, NewerStoreIsRefused) {
  // The test relies on 99 staying above kSchemaVersion; otherwise migrate has nothing to refuse.
  session().connection().execute("UPDATE legctl_schema SET version = ?", {platform::Value{std::int64_t{99}}});
  try {
    platform::migrate(session());
    FAIL() << "no error";
  } catch (const platform::StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("schema version 99 is newer"), std::string::npos) << error.what();
  }
}

TEST_F(SchemaTest, ReferencedTablesAreCreatedFirst) {
  auto order = platform::creation_order(host().registry());
  auto position = [&](const platform::RecordType& type) { return std::find(order.begin(), order.end(), &type); };
  // The order holds pointers to record types, so each is found by address, and the smaller
  // iterator is the one created earlier.
  EXPECT_LT(position(Owner::record_type()), position(Sample::record_type()));
}

TEST_F(SchemaTest, RegistryFindsTypesByNameIgnoringCase) {
  const platform::Registry& registry = host().registry();
  EXPECT_EQ(&registry.get_model("samples", "sample"), &Sample::record_type());
  EXPECT_EQ(registry.find("samples.OWNER"), &Owner::record_type());
  EXPECT_THROW(registry.get_model("samples", "Nothing"), platform::LookupError);
  // Here the record name exists, but under another app label, so both parts must match.
  EXPECT_THROW(registry.get_model("other", "Sample"), platform::LookupError);
}

}  // namespace
