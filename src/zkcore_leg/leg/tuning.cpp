// A leg's tuning runs, kept by the speed test as tuner facade records: which
// one to tell of a link state change, the latest tuning and its status.

#include <algorithm>
#include <iterator>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::leg {
namespace {

using platform::LegTunerFacade;

// The facade type belongs to the speed test, so it is looked up by name at
// each call: without the speed test installed, this fails with LookupError
// before anything is read.
void look_up_tuner_facades(platform::Session& session) {
  session.registry().get_model("zkspeedtest", "LegTunerFacade");
}

// Submitted by someone, awaiting the acknowledgement of its results and not
// ended unsuccessfully; tested in that order.
bool filter_tuner(const LegTunerFacade& tuner) {
  return tuner.results_acknowledgement == "pending" && !LegTunerFacade::is_unsuccessful(tuner.state_string) &&
         tuner.submitted_by.has_value();
}

}  // namespace

void Leg::handle_link_state_changed() const {
  look_up_tuner_facades(session());
  try {
    std::unique_ptr<LegTunerFacade> tuner = LegTunerFacade::of_leg(session(), id.value())
                                                .exclude("state_string__in", LegTunerFacade::UNSUCCESSFUL_STATE_STRINGS)
                                                .last();
    if (tuner) tuner->handle_link_state_changed();
  } catch (const LegTunerFacade::DoesNotExist&) {
    // A facade that went away meanwhile has nothing left to tune.
  }
}

std::shared_ptr<LegTunerFacade> Leg::latest_tuning() const {
  look_up_tuner_facades(session());
  std::vector<std::shared_ptr<LegTunerFacade>> passing;
  std::vector<std::shared_ptr<LegTunerFacade>> tuners = legtunerfacades();
  std::copy_if(tuners.begin(), tuners.end(), std::back_inserter(passing),
               [](const std::shared_ptr<LegTunerFacade>& tuner) { return filter_tuner(*tuner); });
  return passing.empty() ? nullptr : passing.front();
}

std::optional<std::string> Leg::active_tuner_status() const {
  look_up_tuner_facades(session());
  std::shared_ptr<LegTunerFacade> tuning = latest_tuning();
  if (tuning && LegTunerFacade::is_active(tuning->state_string)) return tuning->status;
  return std::nullopt;
}

}  // namespace zkcore::leg
