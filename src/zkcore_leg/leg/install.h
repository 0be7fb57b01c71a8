#pragma once
// Loading the leg module into a host: registers its record types (after the
// surrounding records they refer to), then the records of the rest of the
// server that refer to legs. Call once per host, before any session opens.

#include "zkcore_leg/platform/host/host.h"

namespace zkcore::leg {

void install(platform::Host& host);

}  // namespace zkcore::leg
