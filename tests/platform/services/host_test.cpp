// A host set up from its configuration, and the services it shares with
// every other host on the same store.

#include "zkcore_leg/platform/host/host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_store.h"

namespace {

class HostTest : public test_support::StoreTest {};

TEST_F(HostTest, SetUpFromTheShippedConfiguration) {
  auto host = platform::Host::from_configuration(platform::Configuration::load(LEGCTL_EXAMPLE_CONFIG), url());
  EXPECT_EQ(host->store_url(), url());
  EXPECT_EQ(host->settings().get_int("TUNNEL_PORT_START"), 5000);
  EXPECT_EQ(host->logging().level(), platform::LogLevel::info);
}

TEST_F(HostTest, MissingEntryNamesIt) {
  auto configuration = platform::Configuration::parse("LOG_LEVEL = \"info\"\n", "test.toml");
  try {
    platform::Host::from_configuration(std::move(configuration), url());
    FAIL() << "no error";
  } catch (const platform::ConfigurationError& error) {
    EXPECT_NE(std::string(error.what()).find("STORE_BUSY_TIMEOUT_MS"), std::string::npos) << error.what();
  }
}

TEST_F(HostTest, HostsOnOneStoreShareTheCache) {
  platform::Host first(platform::HostOptions{.store_url = url()});
  platform::Host second(platform::HostOptions{.store_url = url()});
  first.cache().update_cache("leg_tunnel_port", nlohmann::json::array({5001, 5002}));
  EXPECT_EQ(second.cache().get_cache("leg_tunnel_port"), nlohmann::json::array({5001, 5002}));
  second.cache().cache_clear();
  EXPECT_FALSE(first.cache().cache_exists("leg_tunnel_port"));
}

}  // namespace
