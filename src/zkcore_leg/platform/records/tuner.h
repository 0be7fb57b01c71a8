#pragma once
// The speed test's tuner facades: one record per tuning run of a leg, with
// its state, a status text for people, whether its results were acknowledged
// and who submitted it. The leg is named by its registry name, "zkcore.Leg",
// and held as its id: the leg module that defines it builds on this layer.
// Deleting the leg deletes its facades; deleting the submitter leaves the
// facade without one. Facades come in id order.
//
// The facade counts the link state changes of its leg passed on to it
// (handle_link_state_changed()), so that callers can see it was told. Not
// thread-safe, like every record instance.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/user.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class LegTunerFacade : public RecordOf<LegTunerFacade> {
 public:
  // The states of tunings that ended without success, and of tunings under
  // way; each is usable as the value of a `state_string__in` lookup.
  static inline const TextArray UNSUCCESSFUL_STATE_STRINGS = {"failed", "cancelled", "aborted"};
  static inline const TextArray ACTIVE_STATE_STRINGS = {"scheduled", "running", "tuned"};

  static const RecordType& record_type();

  // The facades of the leg with id `leg_id`, in id order. Nothing is read
  // until the query is.
  static Query<LegTunerFacade> of_leg(Session& session, std::int64_t leg_id);

  // Whether `state` is one of UNSUCCESSFUL_STATE_STRINGS, or of
  // ACTIVE_STATE_STRINGS; exact, case-sensitive comparison.
  static bool is_unsuccessful(std::string_view state) { return holds(UNSUCCESSFUL_STATE_STRINGS, state); }
  static bool is_active(std::string_view state) { return holds(ACTIVE_STATE_STRINGS, state); }

  // Takes the news that the leg's link state changed: adds one to the stored
  // `link_state_changes` (read and written under a row lock, so concurrent
  // calls all count) and holds the new count in this instance. Throws
  // LegTunerFacade::DoesNotExist when the facade is not stored.
  void handle_link_state_changed();

  // The id of the leg (field "leg").
  std::int64_t leg_id = 0;
  std::string state_string;
  std::string status;
  std::string results_acknowledgement;
  Ref<User> submitted_by;
  std::int64_t link_state_changes = 0;

 private:
  static bool holds(const TextArray& states, std::string_view state) {
    return std::find(states.begin(), states.end(), state) != states.end();
  }
};

}  // namespace zkcore::platform
