#include "support/cache_store.h"

#include "zkcore_leg/platform/store/sql_dialect.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace test_support {

std::unique_ptr<platform::Connection> connect_cache_store(const std::string& url) {
  platform::StoreLocation store = platform::locate_store(url);
  std::unique_ptr<platform::Connection> db =
      store.kind == platform::StoreUrlKind::sqlite_file
          ? platform::connect("sqlite:" + store.sqlite_path + ".cache", {.create_missing = true})
          : platform::connect(url);
  db->execute(db->sql().create_key_value_table("legctl_cache"));
  return db;
}

}  // namespace test_support
