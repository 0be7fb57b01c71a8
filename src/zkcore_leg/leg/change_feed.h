#pragma once
// The change feed of the legs: a counter that every write of a leg or of a
// node's report moves on, and for each leg the counter's value at its last
// change, so that a reader who knows the counter it last saw asks only for
// what changed since.
//
// The counter is one row, updated in the writing transaction (on every
// store): a writer holds it from its update to its commit, so the counter's
// values become visible in the order they were given, and a reader that saw
// N has seen every change up to N. (A sequence would hand out numbers that
// commit out of order: a reader could see 12 before 11 and never look back.)
// Writers take it just before their commit (Session::before_commit), so it
// is held only for the commit, and never while a writer waits for another
// lock (which could deadlock two writers).
//
// A leg's entry outlives the leg: a deleted leg is reported as changed, and
// a reader that looks it up finds it gone.

#include <cstdint>
#include <map>
#include <vector>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::leg {

// A leg's last change: `leg` is the leg's id (not a reference, so that it
// stays when the leg goes).
class LegChange : public platform::RecordOf<LegChange> {
 public:
  static const platform::RecordType& record_type();
  std::string str() const override { return "change of leg " + std::to_string(leg); }

  std::int64_t leg = 0;
  std::int64_t change_number = 0;
};

// The counter's one row.
class ChangeCounter : public platform::RecordOf<ChangeCounter> {
 public:
  static const platform::RecordType& record_type();
  std::string str() const override { return "change counter"; }

  std::int64_t last_change = 0;
};

// Moves the counter on and records its new value as the last change of each
// of `legs`, just before the caller's transaction commits (at once without
// one): two statements, whatever else the transaction holds the counter
// only for its commit, and a transaction that rolls back changes nothing.
void record_changes(platform::Session& session, std::vector<std::int64_t> legs);

// The counter's value: 0 before the first change. One query.
std::int64_t current_change(platform::Session& session);

struct ChangedLegs {
  std::vector<std::int64_t> legs = {};  // in the order of their changes
  std::int64_t up_to = 0;               // the last change they cover
  bool more = false;                    // more changed after `up_to`
};

// The legs whose last change is after `since`, the earliest changes first,
// at most `limit` of them but never part of one change: a change the limit
// would cut is left whole to the next answer, or given whole when it is all
// this one would give. `up_to` is the last change given (the counter's value
// when nothing changed), `more` whether later ones are left. Two queries,
// three when a change is given whole.
ChangedLegs changed_since(platform::Session& session, std::int64_t since, std::size_t limit);

// The last change of each of `legs` that has one. One query per 10,000 ids.
std::map<std::int64_t, std::int64_t> last_changes(platform::Session& session, const std::vector<std::int64_t>& legs);

}  // namespace zkcore::leg
