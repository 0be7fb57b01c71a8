#include "zkcore_leg/platform/services/shared_cache.h"

#include "zkcore_leg/platform/services/cache/memory_cache.h"
#include "zkcore_leg/platform/services/cache/table_cache.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace zkcore::platform {

std::unique_ptr<SharedCache> open_shared_cache(const std::string& store_url, const ConnectOptions& options) {
  StoreLocation store = locate_store(store_url);
  if (store.kind == StoreUrlKind::sqlite_memory) return open_memory_cache();
  if (store.kind == StoreUrlKind::sqlite_file)
    return open_table_cache("sqlite:" + store.sqlite_path + ".cache", options, false);
  return open_table_cache(store_url, options, true);
}

}  // namespace zkcore::platform
