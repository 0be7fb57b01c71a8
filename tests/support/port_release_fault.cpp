#include "support/port_release_fault.h"

#include "zkcore_leg/platform/store/connection.h"
#include "zkcore_leg/platform/store/sql_dialect.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace test_support {
namespace {

constexpr const char* kCacheTable = "legctl_cache";

constexpr const char* kSqliteTrigger = R"(
  CREATE TRIGGER refuse_port_release BEFORE UPDATE ON legctl_cache
  WHEN NEW.key = 'leg_tunnel_port' AND json_array_length(NEW.value) < json_array_length(OLD.value)
  BEGIN SELECT RAISE(ABORT, 'the test refuses to release a reserved port'); END)";

constexpr const char* kPostgresFunction = R"(
  CREATE FUNCTION refuse_port_release() RETURNS trigger LANGUAGE plpgsql AS $$
  BEGIN
    IF NEW.key = 'leg_tunnel_port' AND jsonb_array_length(NEW.value) < jsonb_array_length(OLD.value) THEN
      RAISE EXCEPTION 'the test refuses to release a reserved port';
    END IF;
    RETURN NEW;
  END $$)";

constexpr const char* kPostgresTrigger =
    "CREATE TRIGGER refuse_port_release BEFORE UPDATE ON legctl_cache FOR EACH ROW EXECUTE FUNCTION "
    "refuse_port_release()";

// The store that holds the shared cache: the store itself on PostgreSQL, a
// file of its own beside a SQLite store.
std::unique_ptr<platform::Connection> connect_cache_store(const std::string& url) {
  platform::StoreLocation store = platform::locate_store(url);
  if (store.kind != platform::StoreUrlKind::sqlite_file) return platform::connect(url);
  return platform::connect("sqlite:" + store.sqlite_path + ".cache", {.create_missing = true});
}

}  // namespace

void refuse_port_releases(const std::string& url) {
  std::unique_ptr<platform::Connection> db = connect_cache_store(url);
  db->execute(db->sql().create_key_value_table(kCacheTable));
  if (db->dialect() == platform::Dialect::sqlite) {
    db->execute(kSqliteTrigger);
  } else {
    db->execute(kPostgresFunction);
    db->execute(kPostgresTrigger);
  }
}

}  // namespace test_support
