/*
 * Sorts a store URL by its case-sensitive prefix, without opening what it points to.
 */
#include "zkcore_leg/platform/store/store_location.h"

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace zkcore::platform {

StoreLocation locate_store(std::string_view url) {
  if (url.starts_with("sqlite:")) {
    // The prefix is 7 characters long and the rest is kept unchanged: `sqlite:data/a.db` gives
    // `data/a.db`.
    std::string path(url.substr(7));
    if (path.empty()) throw StoreError("no SQLite database path given in the store URL 'sqlite:'");
    if (path == ":memory:") return {StoreUrlKind::sqlite_memory, {}};
    return {StoreUrlKind::sqlite_file, std::move(path)};
  }
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) return {StoreUrlKind::postgresql, {}};
  // The URL may hold a password, so the message quotes it redacted.
  throw StoreError("unsupported store URL '" + redact_url(url) +
                   "': expected sqlite:PATH, sqlite::memory: or postgresql://...");
}

}  // namespace zkcore::platform
