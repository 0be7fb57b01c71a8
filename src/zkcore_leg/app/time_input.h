#pragma once
// Times as an operator types them. An instant is ISO-8601 with its UTC
// offset, in the extended or the basic form, seconds and fraction optional,
// the fraction after "." or ",":
//   2026-12-22T16:02:37Z   2026-12-22 17:02:37.5+01:00   20261222T160237,5-0130
// A time without an offset is refused with a message that says so: it is
// never taken as UTC silently.
//
// A bound of a period (leg history --start/--end) may also be relative to
// now: "now", "now-2h", "-1d" and "24h" (that long ago; units s, m, h, d, w),
// a date "2026-12-22" (its start, 00:00 UTC), or seconds since the epoch.

#include <string_view>

#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

// Throws std::invalid_argument with the reason.
zkcore::platform::Timestamp parse_instant(std::string_view text);

// The value of a time field, as FIELD=VALUE and the service's bodies give it:
// an instant, or "now" (any case) by `clock`. Throws std::invalid_argument
// with the reason.
zkcore::platform::Timestamp time_value(std::string_view text, const zkcore::platform::Clock& clock);

// Throws std::invalid_argument with the reason.
zkcore::platform::Timestamp parse_period_bound(std::string_view text, zkcore::platform::Timestamp now);

}  // namespace zkcore::app
