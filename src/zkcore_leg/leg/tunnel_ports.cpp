// Tunnel port allocation. Every port handed out goes into the reserved-port
// list in the shared cache until its leg's save has committed, so that a
// concurrent allocation, which cannot see the uncommitted leg, goes above it.
// Allocations and removals run one at a time under the named tunnel port
// lock, shared by every process using the same store; so does every write of
// the list, which other programs on the same store may write back whole.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/services/configuration.h"
#include "zkcore_leg/platform/services/locked_cache_value.h"

namespace zkcore::leg {
namespace {

constexpr const char* kReservedPortsKey = "leg_tunnel_port";
constexpr std::int64_t kLastPort = 65535;

// The reserved-port list, read and written under the tunnel port lock.
platform::LockedCacheValue reserved_ports(platform::Host& host) {
  return platform::LockedCacheValue(host.lock(), host.cache(),
                                    host.settings().get_string("LEG_TUNNEL_PORT_ALLOCATION_LOCK"), kReservedPortsKey);
}

// TUNNEL_PORT_START, the first port of the range, itself a port.
std::int64_t tunnel_port_start(const platform::Configuration& settings) {
  const std::int64_t start = settings.get_int("TUNNEL_PORT_START");
  if (start < 1 || start > kLastPort) {
    throw platform::ConfigurationError("setting TUNNEL_PORT_START must be a port from 1 to " +
                                       std::to_string(kLastPort) + ", not " + std::to_string(start));
  }
  return start;
}

std::vector<std::int64_t> stored_ports(platform::Session& session) {
  std::vector<std::int64_t> ports;
  for (const platform::Value& port : Leg::objects(session).values_list("tunnel_port")) {
    if (!platform::is_null(port)) ports.push_back(platform::as_int(port));
  }
  return ports;
}

// The lowest port of the range that is neither stored nor reserved.
std::int64_t lowest_free_port(platform::Session& session, const std::vector<std::int64_t>& reserved,
                              std::int64_t first_port) {
  std::unordered_set<std::int64_t> used(reserved.begin(), reserved.end());
  for (std::int64_t port : stored_ports(session)) used.insert(port);
  for (std::int64_t port = first_port; port <= kLastPort; ++port) {
    if (!used.contains(port)) return port;
  }
  throw platform::ValidationError("Tunnel port range exhausted. Cannot allocate port");
}

std::int64_t largest(const platform::Value& port, std::int64_t other) {
  return platform::is_null(port) ? other : std::max(platform::as_int(port), other);
}

// The largest port stored, or 0. Every port handed out is reserved until its
// leg is committed, and released only under the lock, so the ports that
// matter are those in the list, the session's own uncommitted legs, and the
// legs committed by others. Where the lock runs statements, the session's
// legs are read before the lock is taken (no one else changes them) and the
// committed ones on the lock's connection in the round trip that takes it,
// so that the lock is held for the one round trip that writes the list and
// releases it. Elsewhere they are all read on the session under the lock.
struct ReservedAndStored {
  std::vector<std::int64_t> reserved;
  std::int64_t largest_stored = 0;
};

ReservedAndStored lock_and_read_ports(platform::Session& session, platform::LockedCacheValue& reserved) {
  const platform::Query<Leg> legs = Leg::objects(session);
  const std::int64_t own = session.host().lock().runs_statements() ? largest(legs.max("tunnel_port"), 0) : 0;
  const platform::PipelinedStatement committed{
      .sql = "SELECT max(tunnel_port) FROM " + Leg::record_type().table(), .params = {}, .chained = false};
  platform::LockedCacheValue::Read read = reserved.lock_and_read_with(committed);
  ReservedAndStored out;
  try {
    out.reserved = read.value.get<std::vector<std::int64_t>>();
    const platform::Value stored = read.also_read ? read.also_read->rows.at(0).at(0) : legs.max("tunnel_port");
    out.largest_stored = largest(stored, own);
  } catch (...) {
    reserved.unlock_quietly();
    throw;
  }
  return out;
}

}  // namespace

std::int64_t Leg::get_next_tunnel_port(platform::Session& session) {
  platform::Host& host = session.host();
  platform::LockedCacheValue reserved = reserved_ports(host);
  auto [cached_ports, largest_stored] = lock_and_read_ports(session, reserved);
  std::int64_t candidate = 0;
  try {
    const std::int64_t first_port = tunnel_port_start(host.settings());
    candidate = largest_stored != 0 ? largest_stored + 1 : first_port;
    if (!cached_ports.empty()) {
      candidate = std::max(*std::max_element(cached_ports.begin(), cached_ports.end()) + 1, candidate);
    }
    if (candidate > kLastPort) candidate = lowest_free_port(session, cached_ports, first_port);
  } catch (...) {
    reserved.unlock_quietly();
    throw;
  }
  cached_ports.push_back(candidate);
  reserved.write_and_unlock(cached_ports);
  return candidate;
}

void Leg::remove_cached_tunnel_port() const { release_reserved_port(session(), tunnel_port); }

// One round trip on PostgreSQL: the lock, the removal (run only when the lock
// was taken) and the unlock. No port, nothing to remove, but the lock is
// still taken so that the release waits for an allocation in progress.
void Leg::release_reserved_port(platform::Session& session, std::optional<std::int64_t> port) {
  platform::LockedCacheValue reserved = reserved_ports(session.host());
  reserved.remove_element(port ? nlohmann::json(*port) : nlohmann::json());
}

void Leg::clear_cache(platform::Session& session) { session.host().cache().cache_clear(); }

}  // namespace zkcore::leg
