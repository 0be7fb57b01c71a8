#include "zkcore_leg/leg/leg_loader.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/node.h"

namespace zkcore::leg {
namespace {

using platform::Value;

// All records of `query`, or, given ids, those whose `field` (of which
// `key` gives the value) is one of them. Ids close together (most of the
// ids between the least and the largest, as a chunk of legs read in id
// order is) are asked for as that range, and the records of the ids between
// them dropped here: a store plans a range as an index scan, where it may
// plan a long list of ids as a scan of the whole table. Others are asked for
// in chunks.
template <class T, class Key>
std::vector<std::shared_ptr<T>> matching(const platform::Query<T>& query, std::string_view field,
                                         const std::optional<std::set<std::int64_t>>& ids, Key key) {
  if (!ids) return query.all_shared();
  if (ids->empty()) return {};
  const std::int64_t least = *ids->begin();
  const std::int64_t largest = *ids->rbegin();
  if (ids->size() > 1 && static_cast<std::uint64_t>(largest - least) < 2 * ids->size()) {
    const std::string name(field);
    std::vector<std::shared_ptr<T>> out =
        query.filter(name + "__gte", least).filter(name + "__lte", largest).all_shared();
    std::erase_if(out, [&](const std::shared_ptr<T>& record) {
      std::optional<std::int64_t> value = key(*record);
      return !value || !ids->contains(*value);
    });
    return out;
  }
  std::vector<Value> values(ids->begin(), ids->end());
  std::vector<std::shared_ptr<T>> out;
  for (std::size_t start = 0; start < values.size(); start += kIdsPerQuery) {
    std::size_t end = std::min(values.size(), start + kIdsPerQuery);
    auto chunk = query.filter_in(field, std::vector<Value>(values.begin() + start, values.begin() + end)).all_shared();
    std::move(chunk.begin(), chunk.end(), std::back_inserter(out));
  }
  return out;
}

constexpr auto kId = [](const platform::Record& record) { return record.id; };

// Records by id, held in id order, found by a binary search over their ids
// alone: contiguous memory, where a tree of 100,000 nodes cost a cache miss
// at nearly every step of every lookup.
template <class T>
class ById {
 public:
  explicit ById(std::vector<std::shared_ptr<T>> records) : records_(std::move(records)) {
    auto by_key = [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) { return *a->id < *b->id; };
    if (!std::is_sorted(records_.begin(), records_.end(), by_key)) std::sort(records_.begin(), records_.end(), by_key);
    ids_.reserve(records_.size());
    for (const auto& record : records_) ids_.push_back(*record->id);
  }

  // The position of the record with `id`, or none. Ids mostly follow each
  // other without gaps, so the position `id` would have then is tried first.
  std::optional<std::size_t> position(std::int64_t id) const {
    if (!ids_.empty() && id >= ids_.front()) {
      const auto guess = static_cast<std::size_t>(id - ids_.front());
      if (guess < ids_.size() && ids_[guess] == id) return guess;
    }
    auto found = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (found == ids_.end() || *found != id) return std::nullopt;
    return static_cast<std::size_t>(found - ids_.begin());
  }
  const std::shared_ptr<T>& at(std::int64_t id) const {
    std::optional<std::size_t> found = position(id);
    if (!found) throw std::out_of_range("no record " + std::to_string(id) + " was loaded");
    return records_[*found];
  }
  std::vector<std::shared_ptr<T>>& records() { return records_; }

 private:
  std::vector<std::shared_ptr<T>> records_;
  std::vector<std::int64_t> ids_;
};

// The ids `field` gives of each of `records`, when the selection is not of
// everything (else no list is needed: everything is read).
template <class Records, class F>
std::optional<std::set<std::int64_t>> ids_unless_all(const LegSelection& selection, const Records& records, F field) {
  if (!selection.bond_id && !selection.ids) return std::nullopt;
  std::set<std::int64_t> ids;
  for (const auto& record : records) ids.insert(*field(*record));
  return ids;
}

// A leg's reports by its bond's two nodes: the first of each, in primary-key
// order.
struct NodeReports {
  std::shared_ptr<const LegStatus> bonder;
  std::shared_ptr<const LegStatus> aggregator;
};

}  // namespace

std::vector<std::shared_ptr<Leg>> load_legs(platform::Session& session, const LegSelection& selection) {
  auto leg_query = Leg::objects(session).select_subclasses();
  if (selection.bond_id) leg_query = leg_query.filter("bond", *selection.bond_id);
  std::optional<std::set<std::int64_t>> wanted;
  if (selection.ids) wanted.emplace(selection.ids->begin(), selection.ids->end());
  ById<Leg> legs(matching(leg_query, "pk", wanted, kId));

  ById<platform::Bond> bonds(
      matching(platform::Bond::objects(session), "pk",
               ids_unless_all(selection, legs.records(), [](const Leg& leg) { return leg.bond.id(); }), kId));
  for (const auto& leg : legs.records()) leg->bond.set(bonds.at(*leg->bond.id()));

  // The reports about these legs, oldest first, each as its leg type's status
  // type: only those subtypes are joined.
  std::set<const platform::RecordType*> status_types;
  for (const auto& leg : legs.records()) status_types.insert(&leg->status_class());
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
  auto reports = matching(report_query, "leg", selection.ids ? wanted : std::nullopt,
                          [](const LegStatus& report) { return report.leg.id(); });

  ById<platform::Node> nodes(
      matching(platform::Node::objects(session).select_subclasses(), "pk",
               ids_unless_all(selection, reports, [](const LegStatus& report) { return report.reporter.id(); }), kId));
  for (const auto& node : nodes.records()) node->know_most_specific();

  std::vector<NodeReports> reports_of(legs.records().size());
  for (const std::shared_ptr<LegStatus>& report : reports) {
    std::optional<std::size_t> position = legs.position(*report->leg.id());
    if (!position) continue;
    const std::shared_ptr<Leg>& leg = legs.records()[*position];
    report->prime_subclass(nullptr);
    report->reporter.set(nodes.at(*report->reporter.id()));
    // The leg owns its reports; a report watches its leg without owning it,
    // as owning it would make a cycle that is never freed.
    report->leg.set_weak(leg);
    const platform::Bond& bond = leg->bond.get(session);
    NodeReports& slots = reports_of[*position];
    if (!slots.bonder && bond.bonder.id() == report->reporter.id()) slots.bonder = report;
    if (!slots.aggregator && bond.current_aggregator.id() == report->reporter.id()) slots.aggregator = report;
  }

  for (std::size_t i = 0; i < legs.records().size(); ++i) {
    const std::shared_ptr<Leg>& leg = legs.records()[i];
    leg->prime_subclass(nullptr);
    leg->prime_reports(std::move(reports_of[i].bonder), std::move(reports_of[i].aggregator));
  }
  return std::move(legs.records());
}

}  // namespace zkcore::leg
