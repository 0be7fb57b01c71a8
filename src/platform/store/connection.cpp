/*
 * Picks the store driver by URL prefix and masks passwords wherever a URL is quoted in an error.
 * An unknown prefix throws StoreError.
 */
#include "platform/store/connection.h"

#include <regex>

#include "platform/store/errors.h"
#include "platform/store/postgres/postgres_connection.h"
#include "platform/store/sqlite/sqlite_connection.h"

namespace platform {

std::unique_ptr<Connection> connect(std::string_view url, const ConnectOptions& options) {
  if (url.starts_with("sqlite:")) {
    // Only the seven characters of "sqlite:" are cut, so "sqlite::memory:" passes on ":memory:".
    return open_sqlite(std::string(url.substr(7)), options);
  }
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    return open_postgres(std::string(url), options);
  }
  throw StoreError("unsupported store URL '" + redact_url(url) +
                   "': expected sqlite:PATH, sqlite::memory: or postgresql://...");
}

std::string redact_url(std::string_view url) {
  static const std::regex user_password(R"(^([a-z]+://[^:/@]*):[^@]*@)");
  static const std::regex password_param(R"(([?&]password=)[^&]*)");
  std::string out = std::regex_replace(std::string(url), user_password, "$1:***@");
  return std::regex_replace(out, password_param, "$1***");
}

}  // namespace platform
