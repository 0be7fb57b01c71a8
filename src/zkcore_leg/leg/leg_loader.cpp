#include "zkcore_leg/leg/leg_loader.h"

#include <map>
#include <set>

#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/node.h"

namespace zkcore::leg {
namespace {

using platform::Value;

// All records of `query`, or, given ids, those whose `field` is one of them,
// asked for in chunks.
template <class T>
std::vector<std::unique_ptr<T>> matching(const platform::Query<T>& query, std::string_view field,
                                         const std::optional<std::set<std::int64_t>>& ids) {
  if (!ids) return query.all();
  std::vector<Value> values(ids->begin(), ids->end());
  std::vector<std::unique_ptr<T>> out;
  for (std::size_t start = 0; start < values.size(); start += kIdsPerQuery) {
    std::size_t end = std::min(values.size(), start + kIdsPerQuery);
    auto chunk = query.filter_in(field, std::vector<Value>(values.begin() + start, values.begin() + end)).all();
    std::move(chunk.begin(), chunk.end(), std::back_inserter(out));
  }
  return out;
}

template <class T>
std::map<std::int64_t, std::shared_ptr<T>> by_id(std::vector<std::unique_ptr<T>> records) {
  std::map<std::int64_t, std::shared_ptr<T>> out;
  for (auto& record : records) {
    std::int64_t id = *record->id;
    out.emplace(id, std::move(record));
  }
  return out;
}

// The ids a selection of everything leaves unfiltered.
std::optional<std::set<std::int64_t>> unless_all(const LegSelection& selection, std::set<std::int64_t> ids) {
  if (!selection.bond_id && !selection.ids) return std::nullopt;
  return ids;
}

}  // namespace

std::vector<std::shared_ptr<Leg>> load_legs(platform::Session& session, const LegSelection& selection) {
  auto leg_query = Leg::objects(session).select_subclasses();
  if (selection.bond_id) leg_query = leg_query.filter("bond", *selection.bond_id);
  std::optional<std::set<std::int64_t>> wanted;
  if (selection.ids) wanted.emplace(selection.ids->begin(), selection.ids->end());
  auto legs = by_id(matching(leg_query, "pk", wanted));

  std::set<std::int64_t> bond_ids;
  for (const auto& [id, leg] : legs) bond_ids.insert(*leg->bond.id());
  auto bonds = by_id(matching(platform::Bond::objects(session), "pk", unless_all(selection, bond_ids)));

  // The reports about these legs, oldest first, each as its leg type's status
  // type: only those subtypes are joined.
  std::set<const platform::RecordType*> status_types;
  for (const auto& [id, leg] : legs) status_types.insert(&leg->status_class());
  status_types.erase(&LegStatus::record_type());
  auto report_query =
      LegStatus::objects(session)
          .select_subclasses(std::vector<const platform::RecordType*>(status_types.begin(), status_types.end()))
          .order_by({"pk"});
  if (selection.bond_id) report_query = report_query.filter("leg__bond", *selection.bond_id);
  if (selection.live_state_only) {
    std::vector<std::string> fields = kLiveStateReportFields;
    fields.insert(fields.end(), selection.also_read.begin(), selection.also_read.end());
    report_query = report_query.only(std::move(fields));
  }
  auto reports = matching(report_query, "leg", selection.ids ? wanted : std::nullopt);

  std::set<std::int64_t> reporter_ids;
  for (const auto& report : reports) reporter_ids.insert(*report->reporter.id());
  auto nodes =
      by_id(matching(platform::Node::objects(session).select_subclasses(), "pk", unless_all(selection, reporter_ids)));
  for (auto& [id, node] : nodes) node->know_most_specific();

  // Each leg's report by each node: the first one, in primary-key order.
  std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<const LegStatus>> reports_by;
  for (auto& record : reports) {
    auto leg = legs.find(*record->leg.id());
    if (leg == legs.end()) continue;
    std::shared_ptr<LegStatus> report = std::move(record);
    report->prime_subclass(nullptr);
    report->reporter.set(nodes.at(*report->reporter.id()));
    // The leg owns its reports; a report watches its leg without owning it,
    // as owning it would make a cycle that is never freed.
    report->leg.set_weak(leg->second);
    reports_by.emplace(std::pair{*leg->second->id, *report->reporter.id()}, std::move(report));
  }

  std::vector<std::shared_ptr<Leg>> out;
  out.reserve(legs.size());
  for (auto& [id, leg] : legs) {
    const std::shared_ptr<platform::Bond>& bond = bonds.at(*leg->bond.id());
    leg->bond.set(bond);
    auto report_of = [&reports_by, leg_id = id](std::optional<std::int64_t> node) -> std::shared_ptr<const LegStatus> {
      if (!node) return nullptr;
      auto found = reports_by.find({leg_id, *node});
      return found == reports_by.end() ? nullptr : found->second;
    };
    leg->prime_subclass(nullptr);
    leg->prime_reports(report_of(bond->bonder.id()), report_of(bond->current_aggregator.id()));
    out.push_back(std::move(leg));
  }
  return out;
}

}  // namespace zkcore::leg
