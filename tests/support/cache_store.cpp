#include "support/cache_store.h"

#include "zkcore_leg/platform/store/sql_dialect.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace test_support {

std::unique_ptr<zkcore::platform::Connection> connect_cache_store(const std::string& url) {
  zkcore::platform::StoreLocation store = zkcore::platform::locate_store(url);
  std::unique_ptr<zkcore::platform::Connection> db =
      store.kind == zkcore::platform::StoreUrlKind::sqlite_file
          ? zkcore::platform::connect("sqlite:" + store.sqlite_path + ".cache", {.create_missing = true})
          : zkcore::platform::connect(url);
  db->execute(db->sql().create_key_value_table("legctl_cache"));
  return db;
}

}  // namespace test_support
