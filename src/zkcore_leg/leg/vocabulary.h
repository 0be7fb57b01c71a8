#pragma once
// The words in which the leg module speaks of a leg's live condition: the
// tunnel state values a node reports, the flapping values, the groups of
// state values the evaluations test against, the speed verdicts and one time
// span; and the six functions that give a new leg its default thresholds and
// speeds. Every comparison of these texts is exact: case-sensitive, whole
// text, no trimming; a value not listed in a group is not a member of it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "zkcore_leg/platform/orm/field.h"

namespace zkcore::platform {
class Session;
}

namespace zkcore::leg {

// The allowed values of a status report's `state`, with their labels.
inline constexpr platform::Choice STATE_CHOICES[] = {
    {"unknown", "Unknown"},
    {"down", "Down"},
    {"up", "Up"},
    {"testing", "Testing"},
    {"analyzing", "Analyzing"},
    {"pending", "Pending"},
    {"ssl up", "SSL Up"},
    {"ssl init", "SSL initializing"},
    {"ssl init waiting for mtu", "SSL initializing (waiting for MTU)"},
    {"ssl init waiting for client", "SSL initializing (waiting for client)"},
};

// The flapping values of a status report, whose entries can be reached by
// name (FLAPPING_CHOICES.unknown is "unknown").
struct FlappingChoices {
  static constexpr std::string_view unknown = "unknown";
  static constexpr std::string_view healthy = "healthy";
  static constexpr std::string_view flapping = "flapping";
  static constexpr std::string_view flapping_down = "flapping down";
  static constexpr std::string_view flapping_up = "flapping up";
  static constexpr std::string_view not_detecting = "not detecting";
  static constexpr platform::Choice choices[] = {
      {unknown, "Unknown"},         {healthy, "Healthy"},
      {flapping, "Flapping"},       {flapping_down, "Flapping Down"},
      {flapping_up, "Flapping Up"}, {not_detecting, "Not Detecting"},
  };
};
inline constexpr FlappingChoices FLAPPING_CHOICES{};

// The tunnel over the leg is up, plain or encrypted.
inline constexpr std::array<std::string_view, 2> LEG_UP_STATES = {"up", "ssl up"};
// The encrypted tunnel is established (a value, not a group).
inline constexpr std::string_view LEG_SSL_UP_STATE = "ssl up";
// The encrypted tunnel is being set up.
inline constexpr std::array<std::string_view, 3> LEG_SSL_INIT_STATES = {"ssl init", "ssl init waiting for mtu",
                                                                        "ssl init waiting for client"};
// The leg is down.
inline constexpr std::array<std::string_view, 2> LEG_DOWN_STATES = {"down", "pending"};
// The leg is being tested.
inline constexpr std::array<std::string_view, 2> LEG_TESTING_STATES = {"testing", "analyzing"};
// The node does not monitor the leg; the empty text counts as inactive too.
inline constexpr std::array<std::string_view, 2> LEG_INACTIVE_STATES = {"unknown", ""};
// The leg is flapping.
inline constexpr std::array<std::string_view, 3> LEG_FLAPPING_STATES = {"flapping", "flapping down", "flapping up"};

// The verdicts of the speed evaluation.
inline constexpr std::string_view LEG_SPEED_OK = "ok";
inline constexpr std::string_view LEG_SPEED_DEGRADED = "degraded";
inline constexpr std::string_view LEG_SPEED_BAD = "bad";

// Seconds; the bucket width of the state history.
inline constexpr std::int64_t TEN_MINUTES = 600;

// Whether `value` is exactly one of the members of `group`.
template <std::size_t N>
constexpr bool is_in(const std::array<std::string_view, N>& group, std::string_view value) {
  return std::find(group.begin(), group.end(), value) != group.end();
}

// The defaults of a new leg, read at each call: the first four from the host
// configuration entries of the same names in capitals, the speeds from the
// global settings record (fetched anew each time). Nothing is cached, nothing
// substituted: a missing entry or settings record fails the creation.
std::int64_t default_bandwidth_adaptation_warn(platform::Session& session);
std::int64_t default_bandwidth_adaptation_limit(platform::Session& session);
double default_bandwidth_adaptation_packet_loss_threshold(platform::Session& session);
double default_packet_loss_removal_threshold(platform::Session& session);
double default_down_speed(platform::Session& session);
double default_up_speed(platform::Session& session);

}  // namespace zkcore::leg
