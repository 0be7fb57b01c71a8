#include "cli/modules.h"

namespace legctl {

// No module exists yet; each adds its install call here.
void install_modules(platform::Host&) {}

}  // namespace legctl
