// A host set up from its configuration, and the services it shares with
// every other host on the same store.

#include "zkcore_leg/platform/host/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/pg_proxy.h"
#include "support/test_store.h"

namespace {

class HostTest : public test_support::StoreTest {};

TEST_F(HostTest, SetUpFromTheShippedConfiguration) {
  auto host =
      zkcore::platform::Host::from_configuration(zkcore::platform::Configuration::load(LEGCTL_EXAMPLE_CONFIG), url());
  EXPECT_EQ(host->store_url(), url());
  EXPECT_EQ(host->settings().get_int("TUNNEL_PORT_START"), 5000);
  EXPECT_EQ(host->logging().level(), zkcore::platform::LogLevel::warning);
}

// A library consumer's host gets the defaults of every entry its file leaves
// out; an entry given but invalid is still an error that names it.
TEST_F(HostTest, EntriesLeftOutTakeTheirDefaultsAndInvalidOnesAreNamed) {
  auto host = zkcore::platform::Host::from_configuration(
      zkcore::platform::Configuration::parse("LOG_LEVEL = \"error\"\n", "t.toml"), url());
  EXPECT_EQ(host->logging().level(), zkcore::platform::LogLevel::error);
  EXPECT_EQ(host->settings().get_int("BANDWIDTH_ADAPTATION_WARN"), 80);
  EXPECT_EQ(host->settings().get_int("STORE_BUSY_TIMEOUT_MS"), 5000);

  const struct {
    const char* entries;
    const char* message;
  } cases[] = {
      {"STORE_BUSY_TIMEOUT_MS = 'soon'\n",
       "setting STORE_BUSY_TIMEOUT_MS in t.toml line 1 is the text \"soon\", not an integer"},
      {"LOCK_TIMEOUT_MS = -1\n", "setting LOCK_TIMEOUT_MS in t.toml line 1 is -1: it must be from 0 to 2147483647"},
      {"\nLOG_LEVEL = 'loud'\n", "setting LOG_LEVEL (file t.toml:2) is not valid: unknown log level \"loud\""},
      {"LOG_FORMAT = 'xml'\n", "setting LOG_FORMAT (file t.toml:1) is not valid: unknown log format \"xml\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    try {
      zkcore::platform::Host::from_configuration(zkcore::platform::Configuration::parse(c.entries, "t.toml"), url());
      ADD_FAILURE() << "no error";
    } catch (const zkcore::platform::ConfigurationError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
  }
}

// The store's connect and statement bounds come from the configuration, or
// from their defaults.
TEST_F(HostTest, StoreBoundsComeFromTheConfigurationOrTheirDefaults) {
  if (!on_postgres()) GTEST_SKIP() << "the bounds are PostgreSQL's";
  const std::string required =
      "STORE_BUSY_TIMEOUT_MS = 1000\nLOCK_TIMEOUT_MS = 1000\nLOG_LEVEL = 'info'\nLOG_FORMAT = 'text'\n";
  auto host_with = [&](const std::string& entries, const std::string& store_url) {
    return zkcore::platform::Host::from_configuration(
        zkcore::platform::Configuration::parse(required + entries, "test.toml"), store_url);
  };
  auto statement_timeout = [](zkcore::platform::Host& host) {
    return host.open_connection()->execute("SHOW statement_timeout").rows.at(0).at(0);
  };
  EXPECT_EQ(statement_timeout(*host_with("", url())), zkcore::platform::Value(std::string("30s")));
  EXPECT_EQ(statement_timeout(*host_with("STORE_STATEMENT_TIMEOUT_MS = 1500\n", url())),
            zkcore::platform::Value(std::string("1500ms")));

  test_support::PgProxy stopped(url());
  stopped.freeze();
  auto host = host_with("STORE_CONNECT_TIMEOUT_MS = 300\n", stopped.url_for(url()));
  try {
    host->open_connection();
    ADD_FAILURE() << "connected to a server that does not answer";
  } catch (const zkcore::platform::StoreError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("did not answer within 300 ms"));
  }

  for (const char* entry : {"STORE_CONNECT_TIMEOUT_MS = 0\n", "STORE_STATEMENT_TIMEOUT_MS = -5\n"}) {
    SCOPED_TRACE(entry);
    try {
      host_with(entry, url());
      ADD_FAILURE() << "no error";
    } catch (const zkcore::platform::ConfigurationError& error) {
      std::string name(entry, std::string_view(entry).find(' '));
      EXPECT_THAT(error.what(), ::testing::HasSubstr("setting " + name));
    }
  }
}

TEST_F(HostTest, HostsOnOneStoreShareTheCache) {
  zkcore::platform::Host first(zkcore::platform::HostOptions{.store_url = url()});
  zkcore::platform::Host second(zkcore::platform::HostOptions{.store_url = url()});
  first.cache().update_cache("leg_tunnel_port", nlohmann::json::array({5001, 5002}));
  EXPECT_EQ(second.cache().get_cache("leg_tunnel_port"), nlohmann::json::array({5001, 5002}));
  second.cache().cache_clear();
  EXPECT_FALSE(first.cache().cache_exists("leg_tunnel_port"));
}

}  // namespace
