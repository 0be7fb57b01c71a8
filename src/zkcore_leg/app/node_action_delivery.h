#pragma once
// How legctl carries a request to the nodes (leg detect-mtus, leg
// renew-dhcp) out of the process. The leg module makes a request by sending
// a signal (leg_detected_mtus, leg_renewed_dhcp) and leaves the work to what
// listens; in legctl that is the operator's NODE_ACTION_COMMAND, run once per
// request after the request's transaction has committed, as git runs a hook
// (see child_process.h: no shell, the command's standard output on legctl's
// standard error, killed with its process group when NODE_ACTION_TIMEOUT_MS
// passes).
//
// Settings:
//   NODE_ACTION_COMMAND      text: the program and its fixed arguments,
//                            separated by spaces or tabs (no quoting: a path
//                            with spaces needs a wrapper); missing or empty:
//                            none, and no request is delivered
//   NODE_ACTION_TIMEOUT_MS   integer >= 1: how long the command may run, in
//                            milliseconds (default 30000)
//
// The request is the command's standard input, one JSON object on one line:
//   {"action": "detect_mtus" or "renew_dhcp",
//    "leg": {"id": 3, "type": "interfaceleg", "text": "Interface leg 3, eth0"},
//    "bond": {"id": 1, "name": "..."},
//    "nodes": {"bonder": {"id": 1, "name": "..."} or null,
//              "aggregator": {"id": 2, "name": "..."} or null},
//    "user": the acting user's name, or null}
// Exit status 0 means the command delivered it; any other outcome is
// NotDelivered (not_delivered.h). Nothing of the request is ever put on a
// command line.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zkcore::platform {
class Configuration;
class Host;
}  // namespace zkcore::platform

namespace zkcore::app {

// The requests made through the signals of one host, as the JSON objects
// above, in the order they were made. Connects a receiver to both signals of
// `host`, which keeps it as long as it lives; the list stays valid as long as
// either does.
std::shared_ptr<const std::vector<nlohmann::ordered_json>> collect_node_action_requests(zkcore::platform::Host& host);

// The operator's command: its program and arguments, and its time bound.
struct NodeActionCommand {
  std::vector<std::string> argv;
  std::chrono::milliseconds timeout;
};

// The command `settings` name, or no value when NODE_ACTION_COMMAND is
// missing or empty. ConfigurationError for a NODE_ACTION_TIMEOUT_MS that is
// not a number of milliseconds. Read before a request is made, so that a
// setting that cannot be used stops the request rather than its delivery.
std::optional<NodeActionCommand> node_action_command(const zkcore::platform::Configuration& settings);

// Hands `request` to `command` and waits for it. `what` names the request in
// messages ("the MTU detection request for Interface leg 3, eth0"). Throws
// NotDelivered when there is no command or it fails: cannot be started,
// exits non-zero, is killed, or runs past its time.
void deliver_node_action(const std::optional<NodeActionCommand>& command, const nlohmann::ordered_json& request,
                         const std::string& what);

}  // namespace zkcore::app
