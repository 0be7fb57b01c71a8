#pragma once
// Hermetic stores for tests. A suite binary runs on the store named by
// LEGCTL_TEST_STORE ("sqlite", the default, or "postgresql"); CTest runs every
// store suite once per store. PostgreSQL needs LEGCTL_TEST_PG_URL, the URL of
// a server the test script started; each test gets a schema of its own there,
// dropped afterwards. When LEGCTL_TEST_REQUIRE_SERVICES=1 a missing server
// fails the test instead of skipping it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "zkcore_leg/platform/store/connection.h"

namespace test_support {

enum class StoreKind { sqlite, postgresql };
StoreKind store_kind();

// An empty store: a SQLite file in a temporary directory (the file exists,
// with no tables), or a new PostgreSQL schema. Every connection opened with
// `url()` sees the same store.
class TestStore {
 public:
  TestStore();  // throws std::runtime_error when PostgreSQL is not configured
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const std::string& url() const { return url_; }
  StoreKind kind() const { return kind_; }
  std::unique_ptr<zkcore::platform::Connection> connect(const zkcore::platform::ConnectOptions& options = {}) const;

 private:
  StoreKind kind_;
  std::optional<TempDir> dir_;
  std::string schema_;
  std::string admin_url_;
  std::string url_;
};

// Base fixture: a fresh store per test, skipped (or failed when services are
// required) when the selected store is not available.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { store_.reset(); }

  TestStore& store() { return *store_; }
  const std::string& url() const { return store_->url(); }
  bool on_postgres() const { return store_->kind() == StoreKind::postgresql; }

 private:
  std::unique_ptr<TestStore> store_;
};

// A StoreTest with one open connection to the store, closed before the store
// goes (PostgreSQL cannot drop a schema whose tables a connection still holds).
class ConnectionTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  zkcore::platform::Connection& db() { return *db_; }

 private:
  std::unique_ptr<zkcore::platform::Connection> db_;
};

}  // namespace test_support
