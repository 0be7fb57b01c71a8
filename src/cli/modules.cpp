#include "cli/modules.h"

#include "platform/records/install.h"

namespace legctl {

void install_modules(platform::Host& host) { platform::install_surrounding_records(host); }

}  // namespace legctl
