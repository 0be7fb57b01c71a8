#pragma once
// A leg's state history drawn as an SVG timeline a person reads at a glance:
// one bar from the start to the end of the period, a coloured stretch per
// interval (hover for its state, times and duration), grey where there is no
// data, a time axis, and a legend with each state's share of the time.
// The same state always gets the same colour: green for up, red for down,
// amber for testing and analyzing, grey for unknown; other states take the
// next colour of a fixed palette in order of first appearance.

#include <cstdint>
#include <string>
#include <vector>

#include "zkcore_leg/leg/leg.h"

namespace zkcore::app {

struct TimeInState {
  std::string status;
  std::int64_t seconds = 0;
  double share = 0;  // of the seconds of all intervals, from 0 to 1
};

// The seconds and share of each state over `intervals`, in order of first
// appearance.
std::vector<TimeInState> time_in_states(const std::vector<zkcore::leg::StateInterval>& intervals);

// The SVG document of the intervals `read` (as the leg module read them) over
// [start, end) (seconds since the epoch), as the period shows them (see
// state_history_period.h), titled `title`.
std::string state_timeline_svg(const std::string& title, const std::vector<zkcore::leg::StateInterval>& read,
                               std::int64_t start, std::int64_t end);

}  // namespace zkcore::app
