#include "zkcore_leg/platform/store/connection.h"

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/postgres_connection.h"
#include "zkcore_leg/platform/store/sqlite/sqlite_connection.h"
#include "zkcore_leg/platform/store/store_location.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace platform {

ConnectOptions::Deadline command_deadline(const ConnectOptions& options, ConnectOptions::Deadline start) {
  return start + std::chrono::milliseconds(options.connect_timeout_ms) +
         std::chrono::milliseconds(options.statement_timeout_ms) + kSilentServerMargin;
}

std::unique_ptr<Connection> connect(std::string_view url, const ConnectOptions& options) {
  StoreLocation location = locate_store(url);
  switch (location.kind) {
    case StoreUrlKind::sqlite_memory:
      return open_sqlite(":memory:", options);
    case StoreUrlKind::sqlite_file:
      return open_sqlite(location.sqlite_path, options);
    case StoreUrlKind::postgresql:
      return open_postgres(std::string(url), options);
  }
  throw StoreError("unsupported store URL '" + redact_url(url) + "'");
}

}  // namespace platform
