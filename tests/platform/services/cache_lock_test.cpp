// The shared cache and the named lock on the store the suite runs on: values
// shared between cache objects and kept outside the caller's transaction;
// locks that exclude threads and processes, time out naming the lock, and do
// not outlive a killed holder. Other processes are real ones: the
// cache_lock_worker binary.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_proxy.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/worker_process.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/services/named_lock.h"
#include "zkcore_leg/platform/services/shared_cache.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using zkcore::platform::ConnectionLost;
using zkcore::platform::LockTimeout;
using zkcore::platform::NamedLock;
using zkcore::platform::SharedCache;
using SteadyClock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// A name that no other test uses, in this process or in a parallel one:
// advisory locks are shared by every schema of the test database.
std::string unique_name(std::string_view label) {
  static std::atomic<int> counter{0};
  std::random_device random;
  return fmt::format("{}_{}_{}_{}", label, getpid(), counter++, random() % 1000000);
}

std::string timeout_message(const std::string& name, int timeout_ms, const char* holder) {
  return fmt::format("process {} (services_tests) could not take the lock \"{}\" within {} ms: {}", getpid(), name,
                     timeout_ms, holder);
}

// The message of the error of type Error that `action` raised; the test fails
// when it raised nothing or something else.
template <typename Error>
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised another error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "raised nothing";
  return {};
}

// A cache_lock_worker process.
class Worker : public test_support::WorkerProcess {
 public:
  explicit Worker(std::vector<std::string> args) : WorkerProcess(CACHE_LOCK_WORKER, std::move(args)) {}
};

// ---- The shared cache ----------------------------------------------------------

// What every cache keeps: values of every JSON kind, replaced by key, under
// keys that SQL would choke on if they were spliced, and nothing after a clear.
void expect_round_trip(SharedCache& cache) {
  const std::string odd_key = "o'clock\"; DROP TABLE legctl_cache; --";
  const Json document = {{"name", "wan-ü \"quoted\""},
                         {"big", 9007199254740993},
                         {"ratio", 0.25},
                         {"none", nullptr},
                         {"nested", {{"list", {true, "x", -3}}}}};
  EXPECT_EQ(cache.get_cache("ports"), Json::array());
  EXPECT_FALSE(cache.cache_exists("ports"));

  cache.update_cache("ports", Json::array({5001, 5002}));
  cache.update_cache(odd_key, document);
  EXPECT_EQ(cache.get_cache("ports"), Json::array({5001, 5002}));
  EXPECT_EQ(cache.get_cache(odd_key), document);
  EXPECT_TRUE(cache.cache_exists("ports"));
  EXPECT_TRUE(cache.cache_exists(odd_key));

  cache.update_cache("ports", Json::array());  // a stored empty list is still a value
  EXPECT_TRUE(cache.cache_exists("ports"));
  cache.update_cache("ports", 7);
  EXPECT_EQ(cache.get_cache("ports"), 7);

  cache.cache_clear();
  EXPECT_FALSE(cache.cache_exists("ports"));
  EXPECT_FALSE(cache.cache_exists(odd_key));
  EXPECT_EQ(cache.get_cache(odd_key), Json::array());
}

class SharedCacheTest : public test_support::StoreTest {
 protected:
  std::unique_ptr<SharedCache> open_cache(int busy_timeout_ms = 5000) {
    return zkcore::platform::open_shared_cache(url(), {.busy_timeout_ms = busy_timeout_ms});
  }
};

TEST_F(SharedCacheTest, MissingKeysReadAsAnEmptyListAndValuesRoundTrip) { expect_round_trip(*open_cache()); }

TEST(MemoryStoreCacheTest, MissingKeysReadAsAnEmptyListAndValuesRoundTrip) {
  expect_round_trip(*zkcore::platform::open_shared_cache("sqlite::memory:", {}));
}

TEST_F(SharedCacheTest, ValuesWrittenThroughOneCacheAreReadThroughAnother) {
  auto one = open_cache();
  auto other = open_cache();
  one->update_cache("reserved_ports", Json::array({5001}));
  EXPECT_EQ(other->get_cache("reserved_ports"), Json::array({5001}));
  other->update_cache("reserved_ports", Json::array({5001, 5002}));
  EXPECT_EQ(one->get_cache("reserved_ports"), Json::array({5001, 5002}));
  other->cache_clear();
  EXPECT_FALSE(one->cache_exists("reserved_ports"));
}

// The allocator reserves a port while the saving transaction is open; the
// reservation must not depend on that transaction. A short busy timeout makes
// a cache that shared the caller's write lock (SQLite) fail fast.
TEST_F(SharedCacheTest, AReservationOutlivesTheRollbackOfTheCallersTransaction) {
  zkcore::platform::Host host(zkcore::platform::HostOptions{.store_url = url()});
  zkcore::platform::Session session(host, zkcore::platform::SessionPurpose::migration);
  auto cache = open_cache(300);

  session.transactions().begin();
  session.connection().execute("CREATE TABLE allocation_probe (port INTEGER)");
  cache->update_cache("reserved_ports", Json::array({5001}));
  auto other = open_cache(300);
  EXPECT_EQ(other->get_cache("reserved_ports"), Json::array({5001})) << "visible to others before any commit";
  session.transactions().rollback();

  EXPECT_EQ(cache->get_cache("reserved_ports"), Json::array({5001}));
  EXPECT_EQ(other->get_cache("reserved_ports"), Json::array({5001}));
}

// Several processes that start together all create the cache's table when
// missing; none may fail because another one created it first.
TEST_F(SharedCacheTest, CachesOpenedAtOnceOnAFreshStoreAllWork) {
  constexpr int openers = 8;
  std::latch start(openers);
  std::vector<std::thread> threads;
  for (int i = 0; i < openers; ++i) {
    threads.emplace_back([&, i] {
      try {
        start.arrive_and_wait();
        open_cache()->update_cache("opener_" + std::to_string(i), i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "opener " << i << ": " << e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto cache = open_cache();
  for (int i = 0; i < openers; ++i) EXPECT_EQ(cache->get_cache("opener_" + std::to_string(i)), i);
}

TEST_F(SharedCacheTest, ACacheWhoseConnectionWasLostReconnectsOnTheNextCall) {
  if (!on_postgres()) GTEST_SKIP() << "only a PostgreSQL connection can be cut from outside";
  const std::string application = unique_name("cache");
  auto cache = zkcore::platform::open_shared_cache(url() + "&application_name=" + application, {});
  cache->update_cache("reserved_ports", Json::array({5001}));

  auto admin = store().connect();
  admin->execute("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE application_name = ?",
                 {application});
  EXPECT_THROW(cache->get_cache("reserved_ports"), ConnectionLost);
  EXPECT_EQ(cache->get_cache("reserved_ports"), Json::array({5001}));
}

// ---- The named lock --------------------------------------------------------------

class NamedLockTest : public test_support::StoreTest {
 protected:
  std::unique_ptr<NamedLock> open_lock(int timeout_ms) {
    return zkcore::platform::open_named_lock(url(), {.timeout_ms = timeout_ms});
  }

  const std::string name_ = unique_name("lock");
};

// The cache exists before the workers start: opening it at once is the
// subject of its own test.
TEST_F(NamedLockTest, ProcessesIncrementingUnderTheLockLoseNoUpdate) {
  auto cache = zkcore::platform::open_shared_cache(url(), {});
  cache->update_cache("counter", 0);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::make_unique<Worker>(std::vector<std::string>{"increment", url(), name_, "counter", "200"}));
  }
  for (auto& worker : workers) EXPECT_EQ(worker->wait(), 0);
  EXPECT_EQ(cache->get_cache("counter"), 800);
}

TEST_F(NamedLockTest, ATakerWaitsNoLongerThanItsTimeoutAndNamesTheLock) {
  Worker holder({"hold", url(), name_});  // takes the lock and keeps it until killed
  ASSERT_EQ(holder.read_line(20s), "locked");
  auto lock = open_lock(300);
  auto started = SteadyClock::now();
  EXPECT_EQ(message_of<LockTimeout>([&] { lock->lock(name_); }),
            timeout_message(name_, 300, "another process holds it"));
  auto waited = SteadyClock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
}

TEST_F(NamedLockTest, AHolderKilledWhileHoldingDoesNotBlockTheNextTaker) {
  Worker holder({"hold", url(), name_});  // takes the lock and keeps it until killed
  ASSERT_EQ(holder.read_line(20s), "locked");
  auto quick = open_lock(300);
  EXPECT_THROW(quick->lock(name_), LockTimeout) << "the worker holds the lock";
  holder.kill_now();

  auto next = open_lock(2000);
  next->lock(name_);
  next->unlock(name_);
  quick->lock(name_);  // a taker that timed out before is not left stuck
  quick->unlock(name_);
}

// Each thread increments a counter in the shared cache under the lock, through
// one lock object for all, or one of their own (as separate hosts would).
TEST_F(NamedLockTest, ThreadsOfOneProcessExcludeEachOther) {
  struct Case {
    const char* label;
    bool lock_per_thread;
  };
  for (const Case& c : {Case{"one lock object", false}, Case{"a lock object per thread", true}}) {
    SCOPED_TRACE(c.label);
    const std::string key = unique_name("counter");
    auto cache = zkcore::platform::open_shared_cache(url(), {});
    cache->update_cache(key, 0);
    auto shared = open_lock(30000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        try {
          auto own = c.lock_per_thread ? open_lock(30000) : nullptr;
          NamedLock& lock = own ? *own : *shared;
          for (int i = 0; i < 100; ++i) {
            lock.lock(name_);
            cache->update_cache(key, cache->get_cache(key).get<int>() + 1);
            lock.unlock(name_);
          }
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(cache->get_cache(key), 400);
  }
}

// The threads of one process wait for each other within the same bound, and
// a waiting thread takes the lock as soon as it is released.
TEST_F(NamedLockTest, AThreadWaitsForAnotherThreadWithinTheTimeout) {
  auto quick = open_lock(300);
  quick->lock(name_);
  std::string message;
  std::thread([&] { message = message_of<LockTimeout>([&] { quick->lock(name_); }); }).join();
  EXPECT_EQ(message, timeout_message(name_, 300, "another thread of this process holds it"));
  quick->unlock(name_);

  auto patient = open_lock(10000);
  patient->lock(name_);
  SteadyClock::duration waited{};
  std::thread waiter([&] {
    auto started = SteadyClock::now();
    patient->lock(name_);
    waited = SteadyClock::now() - started;
    patient->unlock(name_);
  });
  std::this_thread::sleep_for(100ms);
  patient->unlock(name_);
  waiter.join();
  EXPECT_LT(waited, 2s);
}

TEST_F(NamedLockTest, ReleasingALockThisObjectDoesNotHoldIsALogicError) {
  auto lock = open_lock(300);
  auto other = open_lock(300);
  EXPECT_EQ(message_of<std::logic_error>([&] { lock->unlock(name_); }),
            fmt::format("process {} (services_tests) does not hold the lock \"{}\" that it was asked to release",
                        getpid(), name_));
  lock->lock(name_);
  EXPECT_THROW(other->unlock(name_), std::logic_error) << "held by another object, as by another process";
  lock->unlock(name_);
  EXPECT_THROW(lock->unlock(name_), std::logic_error) << "released twice";
  other->lock(name_);  // the lock really was released
  other->unlock(name_);
}

// Every lock taken on a lost connection reports the loss when released, also
// after a later lock() has opened a new connection.
TEST_F(NamedLockTest, ALockWhoseConnectionWasLostIsNotReleasedSilently) {
  if (!on_postgres()) GTEST_SKIP() << "only a PostgreSQL connection can be cut from outside";
  const std::string application = unique_name("lock");
  const std::string second = name_ + "_second";
  auto lock = zkcore::platform::open_named_lock(url() + "&application_name=" + application, {.timeout_ms = 2000});
  lock->lock(name_);
  lock->lock(second);

  auto admin = store().connect();
  admin->execute("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE application_name = ?",
                 {application});
  EXPECT_THAT(message_of<ConnectionLost>([&] { lock->unlock(name_); }),
              HasSubstr("the connection that held the lock \"" + name_ + "\" was lost"));
  auto other = open_lock(2000);
  other->lock(name_);  // the server released it with the connection
  other->unlock(name_);

  lock->lock(name_);  // on a new connection
  EXPECT_THROW(lock->unlock(second), ConnectionLost) << "taken on the connection that was lost";
  lock->unlock(name_);
}

TEST(MemoryStoreLockTest, ThreadsExcludeEachOtherWithinTheTimeout) {
  const std::string name = unique_name("lock");
  auto lock = zkcore::platform::open_named_lock("sqlite::memory:", {.timeout_ms = 300});
  lock->lock(name);
  std::string message;
  std::thread([&] { message = message_of<LockTimeout>([&] { lock->lock(name); }); }).join();
  EXPECT_EQ(message, timeout_message(name, 300, "another thread of this process holds it"));
  lock->unlock(name);
  lock->lock(name);
  lock->unlock(name);
}

// Every name gets a file of its own beside the database, and none reaches
// outside its directory. All are held at once: two names sharing a file
// would make the second one time out.
TEST(LockFileNameTest, EveryNameGetsItsOwnFileInsideTheDatabaseDirectory) {
  if (test_support::store_kind() != test_support::StoreKind::sqlite) GTEST_SKIP() << "lock files are SQLite's";
  test_support::TempDir dir;
  const std::filesystem::path database_dir = dir.path() / "db";
  std::filesystem::create_directory(database_dir);
  auto lock =
      zkcore::platform::open_named_lock("sqlite:" + (database_dir / "store.sqlite3").string(), {.timeout_ms = 300});

  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"leg_tunnel_port_allocation", "store.sqlite3.leg_tunnel_port_allocation.lock"},
      {"Port-Lock_2", "store.sqlite3.Port-Lock_2.lock"},
      {"..", "store.sqlite3.%2E%2E.lock"},
      {"../escape", "store.sqlite3.%2E%2E%2Fescape.lock"},
      {"/etc/passwd", "store.sqlite3.%2Fetc%2Fpasswd.lock"},
      {"a/b", "store.sqlite3.a%2Fb.lock"},
      {"a%2Fb", "store.sqlite3.a%252Fb.lock"},
      {"port lock ü", "store.sqlite3.port%20lock%20%C3%BC.lock"},
  };
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(lock->lock(c.name));
    expected.insert(c.file);
  }
  std::set<std::string> in_database_dir;
  for (const auto& entry : std::filesystem::directory_iterator(database_dir)) {
    in_database_dir.insert(entry.path().filename().string());
  }
  std::set<std::string> in_parent;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    in_parent.insert(entry.path().filename().string());
  }
  EXPECT_EQ(in_database_dir, expected);
  EXPECT_EQ(in_parent, std::set<std::string>{"db"});
  for (const Case& c : cases) lock->unlock(c.name);
}

// ---- A server that stops answering ---------------------------------------------

// The proxy freezes as a stopped server does: its kernel keeps the sockets
// open, so only the store's own statement bound ends the wait (a lock
// statement may wait for its lock first).
TEST(StoppedServerTest, HoldsNeitherTheLockNorTheCachePastTheirBounds) {
  if (test_support::store_kind() != test_support::StoreKind::postgresql) GTEST_SKIP() << "PostgreSQL only";
  test_support::TestStore store;
  test_support::PgProxy proxy(store.url());
  const zkcore::platform::ConnectOptions bounds{.connect_timeout_ms = 500, .statement_timeout_ms = 200};
  auto lock = zkcore::platform::open_named_lock(proxy.url_for(store.url()), {.timeout_ms = 300}, bounds);
  auto cache = zkcore::platform::open_shared_cache(proxy.url_for(store.url()), bounds);
  const std::string name = unique_name("lock");
  lock->lock(name);
  lock->unlock(name);
  cache->update_cache("ports", Json::array({5001}));
  proxy.freeze();

  struct Case {
    const char* what;
    std::function<void()> call;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {
      {"lock", [&] { lock->lock(name); }, 300ms + 200ms + 2000ms},
      {"cache", [&] { cache->get_cache("ports"); }, 200ms + 2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = SteadyClock::now();
    EXPECT_THAT(message_of<ConnectionLost>(c.call),
                HasSubstr(fmt::format("the server did not answer within {} ms", c.bound.count())));
    EXPECT_LT(SteadyClock::now() - started, c.bound + 1500ms);
  }
}

// ---- Opening ------------------------------------------------------------------

TEST(OpenServicesTest, RefusesWhatCannotWork) {
  for (const char* url : {"sqlite:", "mysql://localhost/store"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(zkcore::platform::open_shared_cache(url, {}), zkcore::platform::StoreError);
    EXPECT_THROW(zkcore::platform::open_named_lock(url, {}), zkcore::platform::StoreError);
  }
  for (int timeout_ms : {0, -1}) {
    EXPECT_THROW(zkcore::platform::open_named_lock("sqlite::memory:", {.timeout_ms = timeout_ms}),
                 std::invalid_argument);
  }
  EXPECT_THROW(zkcore::platform::open_named_lock("sqlite::memory:", {})->lock(""), std::invalid_argument);
}

// The store's keepalive parameters go in beside the URL, with or without a
// query string of its own.
TEST_F(NamedLockTest, WorksOnPostgresUrlsWithAndWithoutAQueryString) {
  if (!on_postgres()) GTEST_SKIP() << "a PostgreSQL URL";
  for (const std::string& store_url : {std::string(std::getenv("LEGCTL_TEST_PG_URL")), url()}) {
    SCOPED_TRACE(store_url);
    auto lock = zkcore::platform::open_named_lock(store_url, {.timeout_ms = 2000});
    lock->lock(name_);
    lock->unlock(name_);
  }
}

}  // namespace
