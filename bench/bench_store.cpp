/*
 * Sets up stores for benchmarks: one function makes a PostgreSQL schema and returns a URL that
 * selects it, which the other can take as the store of a configured host.
 */
#include "bench_store.h"

#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/platform/store/connection.h"

namespace bench {

std::unique_ptr<zkcore::platform::Host> leg_host(const std::string& url, const std::string& lock_name) {
  auto host = std::make_unique<zkcore::platform::Host>(zkcore::platform::HostOptions{
      .store_url = url, .connect = {.busy_timeout_ms = 60000}, .lock = {.timeout_ms = 60000}});
  zkcore::leg::install(*host);
  host->logging().set_level(zkcore::platform::LogLevel::warning);
  host->settings().set("BANDWIDTH_ADAPTATION_WARN", std::int64_t{80});
  host->settings().set("BANDWIDTH_ADAPTATION_LIMIT", std::int64_t{50});
  host->settings().set("BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", 5.0);
  host->settings().set("PACKET_LOSS_REMOVAL_THRESHOLD", 20.0);
  host->settings().set("TUNNEL_PORT_START", std::int64_t{5000});
  host->settings().set("LEG_TUNNEL_PORT_ALLOCATION_LOCK", lock_name);
  return host;
}

std::string fresh_schema_url(const std::string& server_url, const std::string& schema) {
  // The name goes into the statement unquoted, so it must be a plain identifier; one that already
  // exists makes the statement fail.
  zkcore::platform::connect(server_url)->execute("CREATE SCHEMA " + schema);
  // A URL ending in "/db" gains "?options=...", one ending in "/db?a=b" gains "&options=..."; %3D
  // is the escaped equals sign inside the option's value.
  return server_url + (server_url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

}  // namespace bench
