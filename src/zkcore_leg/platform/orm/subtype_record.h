#pragma once
// The subtype record of a record: its deepest subtype record (or the
// record itself when it has none), read at the first call with one query and
// kept for the life of the holder, never refreshed. The record it returns
// knows itself to be most specific, so asking that one costs nothing.
//
// T declares a member `SubtypeRecord<T> subtype_record_` and a public
// `know_most_specific()` that calls `subtype_record_.know()`; its .cpp, which
// calls `of`, includes zkcore_leg/platform/orm/query.h.

#include <memory>

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

template <class T>
class SubtypeRecord {
 public:
  // Throws T::DoesNotExist when `record` is not (or no longer) stored.
  const T& of(const T& record) const {
    if (known_) return record;
    if (!cached_) {
      if (!record.id)
        throw typename T::DoesNotExist(record.type().name + " was never stored, so it has no subtype record");
      std::shared_ptr<T> specific = T::objects(record.session()).select_subclasses().get(*record.id);
      specific->know_most_specific();
      cached_ = std::move(specific);
    }
    return *cached_;
  }

  // The holder was loaded as its most specific record.
  void know() { known_ = true; }

 private:
  mutable std::shared_ptr<T> cached_;
  bool known_ = false;
};

}  // namespace zkcore::platform
