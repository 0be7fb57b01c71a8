/*
 * Creates an empty store for a test and takes it away again. TestStore's constructor picks the
 * backend and builds a URL that leads to the new store; StoreTest::SetUp turns a runtime error
 * from it into a skip or a failed test. ConnectionTest adds a connection on top.
 */
#include "support/test_store.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>

#include "support/environment.h"

namespace test_support {
namespace {

// Gives names like t4242_0_51373: process id, a counter within the process, then a random part.
// The leading letter keeps the name valid unquoted in SQL.
std::string unique_schema_name() {
  static std::atomic<int> counter{0};
  std::random_device random;
  return "t" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random() % 100000);
}

}  // namespace

StoreKind store_kind() { return env("LEGCTL_TEST_STORE") == "postgresql" ? StoreKind::postgresql : StoreKind::sqlite; }

TestStore::TestStore() : kind_(store_kind()) {
  if (kind_ == StoreKind::sqlite) {
    dir_.emplace();
    url_ = "sqlite:" + (dir_->path() / "store.sqlite3").string();
    zkcore::platform::connect(url_, {.create_missing = true});  // an empty database file, which connections open
    return;
  }
  admin_url_ = env("LEGCTL_TEST_PG_URL");
  if (admin_url_.empty()) throw std::runtime_error("LEGCTL_TEST_PG_URL is not set: no PostgreSQL server to test on");
  schema_ = unique_schema_name();
  zkcore::platform::connect(admin_url_)->execute("CREATE SCHEMA " + schema_);
  // Makes the schema the search path of connections opened with this URL. %3D is an encoded equals
  // sign, and & joins the option to parameters already there.
  url_ = admin_url_ + (admin_url_.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
}

TestStore::~TestStore() {
  // schema_ stays empty on SQLite, where dir_ removes the file.
  if (schema_.empty()) return;
  try {
    zkcore::platform::connect(admin_url_)->execute("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // A test that broke the server leaves its schema behind; the server is
    // thrown away with its temporary directory anyway.
  }
}

std::unique_ptr<zkcore::platform::Connection> TestStore::connect(
    const zkcore::platform::ConnectOptions& options) const {
  return zkcore::platform::connect(url_, options);
}

void StoreTest::SetUp() {
  try {
    store_ = std::make_unique<TestStore>();
  } catch (const std::runtime_error& e) {
    // Either macro leaves store_ null, so derived fixtures check for both outcomes before using
    // it.
    if (env("LEGCTL_TEST_REQUIRE_SERVICES") == "1") FAIL() << e.what();
    GTEST_SKIP() << e.what();
  }
}

void ConnectionTest::SetUp() {
  StoreTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  db_ = store().connect();
}

void ConnectionTest::TearDown() {
  db_.reset();
  StoreTest::TearDown();
}

}  // namespace test_support
