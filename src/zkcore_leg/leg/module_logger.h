#pragma once
// The leg module's logger: every line the module writes goes through the one
// logger named after the module.

#include <string>

#include "zkcore_leg/platform/host/host.h"

namespace zkcore::leg {

inline constexpr const char* kModuleLoggerName = "zkcore.models.leg";

inline platform::Logger module_logger(platform::Host& host) { return host.logger(kModuleLoggerName); }

}  // namespace zkcore::leg
