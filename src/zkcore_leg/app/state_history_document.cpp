/*
 * Turns a leg's intervals into one JSON document. The rows and the time shares are both computed
 * from the list already fitted to the period, so they describe the same intervals.
 */
#include "zkcore_leg/app/state_history_document.h"

#include "zkcore_leg/app/state_history_period.h"
#include "zkcore_leg/app/state_timeline_svg.h"

namespace zkcore::app {

using Json = nlohmann::ordered_json;

Json state_history_document(const zkcore::leg::Leg& leg, std::int64_t start, std::int64_t end,
                            const std::vector<zkcore::leg::StateInterval>& read) {
  const std::vector<zkcore::leg::StateInterval> intervals = intervals_in_period(read, start, end);
  // Starting from an explicit array makes an empty period show [] instead of null.
  Json rows = Json::array();
  for (const zkcore::leg::StateInterval& interval : intervals) {
    rows.push_back({{"start", interval.start},
                    {"end", interval.end},
                    {"duration", interval.end - interval.start},
                    {"status", interval.status}});
  }
  Json shares = Json::array();
  for (const TimeInState& state : time_in_states(intervals)) {
    shares.push_back({{"status", state.status}, {"seconds", state.seconds}, {"share", state.share}});
  }
  // The id is dereferenced unchecked, so the leg must have one.
  return {{"leg", *leg.id}, {"text", leg.str()}, {"start", start},
          {"end", end},     {"intervals", rows}, {"time_in_state", shares}};
}

}  // namespace zkcore::app
