#include "cli/version.h"

#include <fmt/format.h>

#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/version.h"

namespace zkcore::cli {

std::string version_text() {
  return fmt::format("legctl {} (commit {}), store schema {}", zkcore::leg::version(), kCommit,
                     zkcore::platform::kSchemaVersion);
}

}  // namespace zkcore::cli
