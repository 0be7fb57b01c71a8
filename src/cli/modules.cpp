#include "cli/modules.h"

#include "zkcore_leg/leg/install.h"

namespace legctl {

// The leg module installs the surrounding records it reads as well.
void install_modules(platform::Host& host) { zkcore::leg::install(host); }

}  // namespace legctl
