#pragma once
// An answer that legctl cannot give because the time-series database could
// not be read (none configured, unreachable, failing): the leg module answers
// such a read as if the database held no data, which would read as a healthy
// leg or an empty history. Reported as the kind "tsdb_unavailable", exit
// status 6 (see output.h).

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace zkcore::app {

class TimeSeriesUnavailable : public std::runtime_error {
 public:
  // `what` names the answer ("the state history of Interface leg 3, eth0"),
  // `error` is the failed query's text; `details` go into the JSON error as
  // members of their own ({"leg": 3}).
  TimeSeriesUnavailable(const std::string& what, const std::string& error, nlohmann::ordered_json details)
      : std::runtime_error(what + " is unknown: the time-series database could not be read (" + error + ")"),
        details_(std::move(details)) {}

  const nlohmann::ordered_json& details() const { return details_; }

 private:
  nlohmann::ordered_json details_;
};

}  // namespace zkcore::app
