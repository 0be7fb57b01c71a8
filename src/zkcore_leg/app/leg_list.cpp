#include "zkcore_leg/app/leg_list.h"

#include <map>
#include <memory>
#include <vector>

#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/interface.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;

// Reads the interfaces of the interface legs among `legs` in one query and
// hands each leg its own, so that their text forms ("Interface leg 3, eth0")
// cost no query each.
void prefetch_interfaces(zkcore::platform::Session& session, const std::vector<std::shared_ptr<Leg>>& legs) {
  std::vector<zkcore::platform::Value> ids;
  for (const auto& leg : legs) {
    if (auto* interface_leg = dynamic_cast<zkcore::leg::InterfaceLeg*>(leg.get())) {
      if (auto id = interface_leg->interface.id()) ids.emplace_back(*id);
    }
  }
  if (ids.empty()) return;
  std::map<std::int64_t, std::shared_ptr<zkcore::platform::Interface>> interfaces;
  for (auto& interface : zkcore::platform::Interface::objects(session).filter_in("pk", ids).all()) {
    interfaces.emplace(*interface->id, std::move(interface));
  }
  for (const auto& leg : legs) {
    auto* interface_leg = dynamic_cast<zkcore::leg::InterfaceLeg*>(leg.get());
    if (!interface_leg || !interface_leg->interface.id()) continue;
    auto found = interfaces.find(*interface_leg->interface.id());
    if (found != interfaces.end()) interface_leg->interface.set(found->second);
  }
}

Json last_reported_or_null(const zkcore::leg::LegStatus* report) {
  if (!report) return nullptr;
  std::optional<zkcore::platform::Timestamp> at = last_reported(*report);
  return at ? Json(zkcore::platform::format_timestamp(*at)) : Json(nullptr);
}

// The row of `legctl leg list --json` and, after its members, what the
// operator's page shows besides: the bond's space and when each node last
// reported. The bond and the reports come with the bulk load.
Json service_row(zkcore::platform::Session& session, const Leg& leg) {
  Json row = leg_row(leg);
  std::optional<std::int64_t> space = leg.bond.id() ? leg.bond.get(session).space.id() : std::nullopt;
  row["space"] = space ? Json(*space) : Json(nullptr);
  row["bonder_reported"] = last_reported_or_null(leg.bonder_status());
  row["aggregator_reported"] = last_reported_or_null(leg.aggregator_status());
  return row;
}

}  // namespace

Json leg_rows(zkcore::platform::Session& session, const LegFilter& filter) {
  // Of each report only its live state and its times, all that a row shows.
  zkcore::leg::LegSelection selection{
      .bond_id = filter.bond, .live_state_only = true, .also_read = report_timestamp_fields(session.registry())};
  if (filter.space) {
    std::vector<std::int64_t> ids;
    for (const zkcore::platform::Value& id :
         Leg::objects(session).filter("bond__space", *filter.space).values_list("pk")) {
      ids.push_back(zkcore::platform::as_int(id));
    }
    selection.ids = std::move(ids);
  }
  std::vector<std::shared_ptr<Leg>> legs = zkcore::leg::load_legs(session, selection);
  prefetch_interfaces(session, legs);
  Json rows = Json::array();
  for (const auto& leg : legs) {
    Json row = service_row(session, *leg);
    if (!filter.overall_state || row.at("overall_state") == *filter.overall_state) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zkcore::app
