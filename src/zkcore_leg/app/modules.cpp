#include "zkcore_leg/app/modules.h"

#include "zkcore_leg/app/api_token.h"
#include "zkcore_leg/leg/install.h"

namespace zkcore::app {

// The leg module installs the surrounding records it reads as well; legctl
// serve's tokens are records of their own.
void install_modules(zkcore::platform::Host& host) {
  zkcore::leg::install(host);
  host.registry().add(ApiToken::record_type());
}

}  // namespace zkcore::app
