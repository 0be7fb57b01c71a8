#pragma once
// What the benchmarks that save legs share: a host with the leg module over a
// store, configured as a server would be, and a PostgreSQL schema of a run's
// own.

#include <memory>
#include <string>

#include "zkcore_leg/platform/host/host.h"

namespace bench {

// A host over `url` with the leg module installed, every configuration entry
// a save reads set, `lock_name` as the tunnel port lock, waits on the store
// and the lock bounded at 60 s (many processes contend on purpose), and only
// warnings logged.
std::unique_ptr<zkcore::platform::Host> leg_host(const std::string& url, const std::string& lock_name);

// Creates the schema `schema` on the PostgreSQL server `server_url` and
// returns a URL whose connections work in it.
std::string fresh_schema_url(const std::string& server_url, const std::string& schema);

}  // namespace bench
