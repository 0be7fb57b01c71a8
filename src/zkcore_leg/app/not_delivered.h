#pragma once
// A request to the nodes that was made and did not reach them (see
// node_action_delivery.h). Reported as the kind "not_delivered", exit status
// 7 (see output.h), with the details "action", "leg" (its id) and
// "command_exit_status" (the command's exit status; null when none is
// configured or it did not exit by itself).

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace zkcore::app {

class NotDelivered : public std::runtime_error {
 public:
  NotDelivered(const std::string& message, nlohmann::ordered_json details)
      : std::runtime_error(message), details_(std::move(details)) {}

  const nlohmann::ordered_json& details() const { return details_; }

 private:
  nlohmann::ordered_json details_;
};

}  // namespace zkcore::app
