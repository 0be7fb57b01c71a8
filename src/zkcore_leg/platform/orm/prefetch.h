#pragma once
// Reverse accessors that reuse a prefetch. A record that reaches other
// records through their reference to it (a leg's tuner facades) holds a
// `Prefetched<T>`: reading it queries the store, unless the caller loaded the
// records for many such records at once with `prefetch_related`, in one
// query, in which case each record reuses its share and queries nothing.
//
//   class Leg ... { Prefetched<LegTunerFacade> facades_; };
//   prefetch_related(session, legs, "leg", &Leg::facades_);  // one query
//   leg.facades_.get([&] { return LegTunerFacade::of_leg(session, *leg.id).all(); });  // no query now

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::platform {

template <class T>
class Prefetched {
 public:
  using Records = std::vector<std::shared_ptr<T>>;

  bool prefetched() const { return records_.has_value(); }
  void set(Records records) { records_ = std::move(records); }

  // The prefetched records, or else those `query` returns (not kept: without
  // a prefetch every read queries anew).
  Records get(const std::function<std::vector<std::unique_ptr<T>>()>& query) const {
    if (records_) return *records_;
    Records out;
    for (auto& record : query()) out.push_back(std::move(record));
    return out;
  }

 private:
  std::optional<Records> records_;
};

// Loads in one query every record of T whose reference `field` points at one
// of `owners`, in T's default order, and gives each owner its own (an empty
// list for an owner that has none) through its member `slot`.
template <class Owner, class T>
void prefetch_related(Session& session, std::span<Owner* const> owners, std::string_view field,
                      Prefetched<T> Owner::*slot) {
  std::vector<Value> ids;
  for (const Owner* owner : owners) {
    if (owner->id) ids.push_back(*owner->id);
  }
  std::map<std::int64_t, typename Prefetched<T>::Records> by_owner;
  const Field* reference = T::record_type().find_field(field);
  if (!reference) throw LookupError(T::record_type().label() + " has no field '" + std::string(field) + "'");
  for (auto& record : Query<T>(session).filter_in(field, std::move(ids)).all()) {
    std::int64_t owner_id = as_int(reference->get(*record));
    by_owner[owner_id].push_back(std::move(record));
  }
  for (Owner* owner : owners) (owner->*slot).set(owner->id ? by_owner[*owner->id] : typename Prefetched<T>::Records{});
}

}  // namespace zkcore::platform
