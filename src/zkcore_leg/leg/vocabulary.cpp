/*
 * Looks up the default thresholds and speeds of a new leg through the session. The four thresholds
 * are read by name from the host's configuration at each call, while the two speeds are fields of
 * one settings record, reached through a shared helper. No value is checked or replaced here, so
 * an error from a lookup reaches the caller.
 */
#include "zkcore_leg/leg/vocabulary.h"

#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/settings.h"

namespace zkcore::leg {

std::int64_t default_bandwidth_adaptation_warn(platform::Session& session) {
  return session.host().settings().get_int("BANDWIDTH_ADAPTATION_WARN");
}

std::int64_t default_bandwidth_adaptation_limit(platform::Session& session) {
  return session.host().settings().get_int("BANDWIDTH_ADAPTATION_LIMIT");
}

double default_bandwidth_adaptation_packet_loss_threshold(platform::Session& session) {
  return session.host().settings().get_double("BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD");
}

double default_packet_loss_removal_threshold(platform::Session& session) {
  return session.host().settings().get_double("PACKET_LOSS_REMOVAL_THRESHOLD");
}

namespace {

// Both speed defaults of a new leg come from the one settings record, read
// once for the two.
std::shared_ptr<const platform::Settings> settings(platform::Session& session) {
  return session.read_once_per_create<platform::Settings>("settings", [&] { return platform::Settings::get(session); });
}

}  // namespace

// The pointer settings() returns lives until the end of this expression, so the speed is copied
// out before the record can go.
double default_down_speed(platform::Session& session) { return settings(session)->default_leg_down_speed; }

double default_up_speed(platform::Session& session) { return settings(session)->default_leg_up_speed; }

}  // namespace zkcore::leg
