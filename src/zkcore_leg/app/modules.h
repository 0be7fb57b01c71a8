#pragma once
// The modules legctl knows. `install_modules` is the one place that installs
// each of them in a host (registers its record types), so that every command
// sees the same record types; a module that legctl should know is added there.

#include "zkcore_leg/platform/host/host.h"

namespace zkcore::app {

// Installs every module legctl knows in `host`, before any session is opened.
void install_modules(zkcore::platform::Host& host);

}  // namespace zkcore::app
