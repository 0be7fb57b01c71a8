// A leg's state history and the health of its encrypted tunnel, read from
// the time-series database. A failed read is logged once and answered as no
// data; every other error reaches the caller.

#include "zkcore_leg/leg/history.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/services/influx_client.h"

namespace zkcore::leg {
namespace {

// Both series are kept under the retention policy "recent", in whole seconds.
const platform::InfluxOptions kRecentSeconds{.time_precision = "s", .retention_policy = "recent"};

std::string status_text(const nlohmann::json& value) {
  // dump() would put a JSON string in quotes, so strings are taken as they are and only other
  // values are dumped.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::int64_t interval_end(std::int64_t bucket_time) {
  std::int64_t end = 0;
  // The checked addition turns a bucket time near the 64-bit limit into a ValueError, where a
  // plain signed overflow would be undefined.
  if (__builtin_add_overflow(bucket_time, TEN_MINUTES, &end)) {
    throw platform::ValueError("the state history bucket at " + std::to_string(bucket_time) +
                               " ends beyond a 64-bit number of seconds");
  }
  return end;
}

}  // namespace

// Merges neighbouring buckets of equal value into one interval; they must come in ascending time
// order to merge. Taking TEN_MINUTES as 600, "up" at 0 and 600, then "down" at 1200, gives up from
// 0 to 1200 and down from 1200 to 1800. A gap starts a new interval even when the value is
// unchanged: "up" at 0 and at 1200 stays two intervals.
std::vector<StateInterval> fold_state_history(const std::vector<platform::TimeBucket>& buckets) {
  std::vector<StateInterval> intervals;
  const nlohmann::json* previous_value = nullptr;
  for (const platform::TimeBucket& bucket : buckets) {
    // A previous value exists only once an interval was pushed, so back() is never called on an
    // empty vector.
    bool extends = previous_value && bucket.value == *previous_value && bucket.time == intervals.back().end;
    if (extends) {
      intervals.back().end = interval_end(bucket.time);
    } else {
      intervals.push_back({bucket.time, interval_end(bucket.time), status_text(bucket.value)});
    }
    previous_value = &bucket.value;
  }
  return intervals;
}

// The error text is dropped here, so a failed read looks like an empty history; read_state_history
// tells the two apart.
std::vector<StateInterval> Leg::get_state_history(std::int64_t start, std::int64_t end) const {
  return read_state_history(start, end).value;
}

// False may also mean that the read failed, which only read_severe_packet_reordering reports.
bool Leg::severe_packet_reordering() const { return read_severe_packet_reordering().value; }

TimeSeriesRead<std::vector<StateInterval>> Leg::read_state_history(std::int64_t start, std::int64_t /*end*/) const {
  platform::Host& host = session().host();
  std::unique_ptr<platform::InfluxClient> client = host.influx_client("event", kRecentSeconds);
  // Only integers go into the text, so nothing stored can change what the query does.
  const std::string query =
      fmt::format("select running from link_state where tunnel='{}' and link='{}' and time > {}s order by desc",
                  bond.id().value(), id.value(), start);
  nlohmann::json result;
  // Only the query is guarded: a failure to obtain the client, or an answer of unexpected shape,
  // reaches the caller.
  try {
    result = client->query(query);
  } catch (const platform::InfluxClientException& error) {
    module_logger(host).warning("Error retrieving state history for leg {} from InfluxDB: {}", *id, error.what());
    return {{}, error.what()};
  }
  // The answer is keyed by the exact query text, so the same string must be used for sending and
  // for looking up.
  const nlohmann::json& series = result.at(query);
  if (series.empty()) return {};
  return {fold_state_history(platform::group_by_time(series.at(0).at("values"), "link_state", "10Min"))};
}

TimeSeriesRead<bool> Leg::read_severe_packet_reordering() const {
  // Without encryption on the bond the answer is false at once, and the database is not contacted.
  if (bond.get(session()).tunnel_security != platform::Bond::SECURITY_CHOICES::encryption) return {false};
  platform::Host& host = session().host();
  std::unique_ptr<platform::InfluxClient> client = host.influx_client("bonding", kRecentSeconds);
  const std::string query = fmt::format(
      "select max(value) from \"link_dtls_discarded_packets\" where link = '{}' and time > now() - 5m", id.value());
  nlohmann::json result;
  try {
    result = client->query(query);
  } catch (const platform::InfluxClientException& error) {
    module_logger(host).warning("Error retrieving link_dtls_discarded_packets for leg {} from InfluxDB: {}", *id,
                                error.what());
    return {false, error.what()};
  }
  const nlohmann::json& series = result.at(query);
  // No point in the last five minutes counts as no reordering, with no error set.
  if (series.empty()) return {false};
  // The point is (time of the maximum, maximum).
  return {series.at(0).at("values").at(0).at(1).get<double>() > 0.5};
}

}  // namespace zkcore::leg
