/*
 * Connects to the shared cache's store and installs the trigger in the dialect found there. SQLite
 * takes it as one statement, while PostgreSQL needs a function and a trigger that calls it.
 */
#include "support/port_release_fault.h"

#include "support/cache_store.h"

namespace test_support {
namespace {

// Compares list lengths: going from [5000, 5001] to [5000] gives 1 < 2 and aborts, while an update
// that keeps or lengthens the list passes.
constexpr const char* kSqliteTrigger = R"(
  CREATE TRIGGER refuse_port_release BEFORE UPDATE ON legctl_cache
  WHEN NEW.key = 'leg_tunnel_port' AND json_array_length(NEW.value) < json_array_length(OLD.value)
  BEGIN SELECT RAISE(ABORT, 'the test refuses to release a reserved port'); END)";

// RETURN NEW lets other updates through; a BEFORE row trigger that returned null would silently
// skip them.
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

}  // namespace

void refuse_port_releases(const std::string& url) {
  std::unique_ptr<zkcore::platform::Connection> db = connect_cache_store(url);
  if (db->dialect() == zkcore::platform::Dialect::sqlite) {
    db->execute(kSqliteTrigger);
  } else {
    // The function comes first because CREATE TRIGGER names it.
    db->execute(kPostgresFunction);
    db->execute(kPostgresTrigger);
  }
}

}  // namespace test_support
