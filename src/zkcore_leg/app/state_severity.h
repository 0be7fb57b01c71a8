#pragma once
// The overall states of a leg in order of severity, most severe first: the
// order in which the leg list sorts by default, `legctl leg summary` counts,
// the metrics total and the operator's page shows them. A leg that is down
// needs someone first; one that is up needs no one.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zkcore::app {

// Every value Leg::overall_state() gives, most severe first.
inline constexpr std::array<std::string_view, 6> kStatesBySeverity = {"down",          "flapping", "warn",
                                                                      "not monitored", "testing",  "up"};

// The state's place in kStatesBySeverity (0 for down); no value for a text
// that is not a state.
constexpr std::optional<std::size_t> severity_rank(std::string_view state) {
  for (std::size_t i = 0; i < kStatesBySeverity.size(); ++i) {
    if (kStatesBySeverity[i] == state) return i;
  }
  return std::nullopt;
}

}  // namespace zkcore::app
