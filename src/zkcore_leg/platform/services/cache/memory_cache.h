#pragma once
// The shared cache of an in-memory store: a map inside the object, guarded by
// a mutex. Nothing outside the object sees it.

#include <memory>

#include "zkcore_leg/platform/services/shared_cache.h"

namespace zkcore::platform {

std::unique_ptr<SharedCache> open_memory_cache();

}  // namespace zkcore::platform
