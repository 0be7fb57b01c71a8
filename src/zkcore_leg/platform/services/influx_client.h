#pragma once
// A client of an InfluxDB 1.x time-series database: runs InfluxQL queries
// over its HTTP /query API and hands back the series they produced.
//
// A client is bound to one database, one time precision and one default
// retention policy, and to the server its host is configured with; it holds
// no connection between queries. A client with no server (none configured)
// is usable, and every one of its queries fails. Each query is bounded by the
// server's connect timeout and total timeout, so a hung or trickling server
// cannot hold a caller longer than that. The server's credentials are sent
// as HTTP basic authentication and never appear in a log line or an error
// text. A client may be used from several threads at once.

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace zkcore::platform {

// A query that failed: no server configured, the server unreachable, a
// timeout, an HTTP error status, an error reported in the response, or a
// response that is not the JSON an InfluxDB server answers with. The text
// says which, with the server's or the HTTP library's own description.
class InfluxClientException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the time-series database is and how long a query may take.
struct InfluxServer {
  // The base URL, "http://127.0.0.1:8086" (a path prefix is kept).
  std::string url = {};
  // Empty when the server runs without authentication.
  std::string username = {};
  std::string password = {};
  int connect_timeout_ms = 2000;
  // Bound on a whole query, connecting included.
  int timeout_ms = 5000;
};

// How a client reads: the precision of the point times ("s" gives whole
// seconds since the epoch; empty gives RFC 3339 texts) and the retention
// policy of measurements the query does not qualify (empty: the database's
// default policy).
struct InfluxOptions {
  std::string time_precision = {};
  std::string retention_policy = {};
};

// What a query without a server raises: the host's server is the setting
// INFLUXDB_URL, which the operator sets to have one.
inline constexpr const char* kNoServer = "no time-series database configured (the setting INFLUXDB_URL is empty)";

class InfluxClient {
 public:
  // A client of `database` on `server`, or, when `server` is nullopt, one
  // whose every query raises kNoServer.
  InfluxClient(std::optional<InfluxServer> server, std::string database, InfluxOptions options);

  // Runs `text` and returns a JSON object with the one key `text`, holding
  // the list of series the query produced (empty when it found no points),
  // each an object whose "values" entry is the list of points, each point a
  // list (time, value...), as the server sent them. The series of every
  // statement of `text` are listed in statement order. Throws
  // InfluxClientException on any failure (see above).
  nlohmann::json query(const std::string& text) const;

 private:
  std::optional<InfluxServer> server_;
  std::string database_;
  InfluxOptions options_;
};

}  // namespace zkcore::platform
