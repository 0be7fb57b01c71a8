#pragma once
// Processes exclude each other with flock on one lock file per name beside a
// SQLite database: DATABASE.<escaped name>.lock. The descriptor is opened with
// O_CLOEXEC, so child processes never inherit a lock; closing it (or the
// process ending) releases the lock. A missing lock file is created
// owner-only (mode 0600).

#include <memory>
#include <string>

#include "zkcore_leg/platform/services/lock/cross_process_lock.h"

namespace zkcore::platform {

std::unique_ptr<CrossProcessLock> open_file_lock(std::string database_path);

}  // namespace zkcore::platform
