#pragma once
// A leg whose save was committed, though what should follow the commit did
// not all happen: the after-commit release of its reserved tunnel port failed
// (zkcore::platform::AfterCommitError), or the leg could not be read back to be
// shown. The write is done, so `legctl leg create`, `leg update` and the
// service's leg routes report it as done, with a warning saying what did not
// happen, never as a failure: a caller that retries a failed create would
// make a second leg.

#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::app {

// What a saved leg is known by without reading it back:
// {"id": 12, "bond": 3, "tunnel_port": 4001}.
nlohmann::ordered_json saved_leg_summary(const zkcore::leg::Leg& leg);

// The warning for a leg saved whose after-commit step failed, for `saved`
// (a summary as above): "leg 12 was saved, but ...: tunnel port 4001 may
// stay reserved until the shared cache is cleared".
std::string after_commit_warning(const nlohmann::ordered_json& saved, const zkcore::platform::AfterCommitError& error);

// The warning for a leg saved that could not be read back after the commit.
std::string read_back_warning(const nlohmann::ordered_json& saved, const std::exception& error);

}  // namespace zkcore::app
