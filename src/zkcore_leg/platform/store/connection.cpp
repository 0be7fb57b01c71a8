#include "zkcore_leg/platform/store/connection.h"

#include <regex>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/postgres_connection.h"
#include "zkcore_leg/platform/store/sqlite/sqlite_connection.h"
#include "zkcore_leg/platform/store/store_location.h"

namespace platform {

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

std::string redact_url(std::string_view url) {
  static const std::regex user_password(R"(^([a-z]+://[^:/@]*):[^@]*@)");
  static const std::regex password_param(R"(([?&]password=)[^&]*)");
  std::string out = std::regex_replace(std::string(url), user_password, "$1:***@");
  return std::regex_replace(out, password_param, "$1***");
}

}  // namespace platform
