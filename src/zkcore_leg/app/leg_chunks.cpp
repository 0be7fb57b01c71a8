/*
 * Cuts long id lists into runs and loads legs together with their interfaces. With
 * load_listed_legs called on each run that for_each_chunk hands out, one run's legs can be
 * released before the next is read; load_listed_legs sets no limit of its own on the ids it takes.
 */
#include "zkcore_leg/app/leg_chunks.h"

#include <algorithm>
#include <map>
#include <set>

#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/interface.h"

namespace zkcore::app {
namespace {

using zkcore::leg::Leg;

// Hands each interface leg among `legs` its interface, read in one query.
void prefetch_interfaces(zkcore::platform::Session& session, const std::vector<std::shared_ptr<Leg>>& legs) {
  std::set<std::int64_t> wanted;  // each once: legs may share an interface
  for (const auto& leg : legs) {
    if (auto* interface_leg = dynamic_cast<zkcore::leg::InterfaceLeg*>(leg.get())) {
      if (auto id = interface_leg->interface.id()) wanted.insert(*id);
    }
  }
  // No query is made when no leg names an interface.
  if (wanted.empty()) return;
  std::vector<zkcore::platform::Value> ids(wanted.begin(), wanted.end());
  std::map<std::int64_t, std::shared_ptr<zkcore::platform::Interface>> interfaces;
  for (auto& interface : zkcore::platform::Interface::objects(session).filter_in("pk", ids).all()) {
    interfaces.emplace(*interface->id, std::move(interface));
  }
  for (const auto& leg : legs) {
    auto* interface_leg = dynamic_cast<zkcore::leg::InterfaceLeg*>(leg.get());
    if (!interface_leg || !interface_leg->interface.id()) continue;
    auto found = interfaces.find(*interface_leg->interface.id());
    // Legs that share an interface get the same object. Where the query returned none, the
    // reference stays as it was.
    if (found != interfaces.end()) interface_leg->interface.set(found->second);
  }
}

}  // namespace

void for_each_chunk(const std::vector<std::int64_t>& ids, const std::function<void(std::vector<std::int64_t>)>& visit) {
  // With 4500 ids the runs start at 0, 2000 and 4000, and std::min cuts the last to 500. No ids
  // means no call. Each call gets a vector of its own.
  for (std::size_t begin = 0; begin < ids.size(); begin += kLegsPerChunk) {
    std::size_t end = std::min(ids.size(), begin + kLegsPerChunk);
    visit(std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                    ids.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

std::vector<std::shared_ptr<Leg>> load_listed_legs(zkcore::platform::Session& session, std::vector<std::int64_t> ids) {
  std::vector<std::shared_ptr<Leg>> legs = zkcore::leg::load_legs(
      session,
      {.ids = std::move(ids), .live_state_only = true, .also_read = report_timestamp_fields(session.registry())});
  // Has to follow the load: the interface ids come from the legs just read.
  prefetch_interfaces(session, legs);
  return legs;
}

}  // namespace zkcore::app
