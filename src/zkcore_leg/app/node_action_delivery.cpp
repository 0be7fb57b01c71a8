/*
 * Records node action requests as JSON when the leg signals fire, and later hands each one the
 * caller passes to an external command. Collecting and delivering are separate steps, so the
 * caller can commit in between and read the command settings before making a request. Delivery
 * blocks until the child process ends, and failure is reported by an exception carrying details of
 * the action and leg.
 */
#include "zkcore_leg/app/node_action_delivery.h"

#include <fmt/format.h>

#include <climits>
#include <cstring>

#include "zkcore_leg/app/child_process.h"
#include "zkcore_leg/app/not_delivered.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kCommand = "NODE_ACTION_COMMAND";
constexpr const char* kTimeout = "NODE_ACTION_TIMEOUT_MS";
constexpr std::int64_t kDefaultTimeoutMs = 30000;

// A bond may lack either node, which gives null instead of an object.
Json node_json(const zkcore::platform::Ref<zkcore::platform::Node>& node, zkcore::platform::Session& session) {
  if (!node.has_value()) return nullptr;
  return {{"id", *node.id()}, {"name", node.get(session).name}};
}

Json request_json(const char* action, const zkcore::platform::ChildEvent& event) {
  // The reference cast throws std::bad_cast if the event's instance is not a Leg. The leg and its
  // bond must already be stored, since their ids are dereferenced unchecked.
  const auto& leg = dynamic_cast<const zkcore::leg::Leg&>(event.instance);
  zkcore::platform::Session& session = leg.session();
  const zkcore::platform::Bond& bond = leg.bond.get(session);
  return {{"action", action},
          {"leg", {{"id", *leg.id}, {"type", leg.get_type_str()}, {"text", leg.str()}}},
          {"bond", {{"id", *bond.id}, {"name", bond.name}}},
          {"nodes",
           {{"bonder", node_json(bond.bonder, session)}, {"aggregator", node_json(bond.current_aggregator, session)}}},
          {"user", event.user ? Json(event.user->username) : Json(nullptr)}};
}

// The words of the command line: split at spaces and tabs, nothing else.
std::vector<std::string> command_words(const std::string& command) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = command.find_first_not_of(" \t", at)) != std::string::npos) {
    // For the last word `end` is npos: substr then takes the rest of the text, and the next search
    // from npos finds nothing and ends the loop. "send  -v" gives "send" and "-v", with no empty
    // word between.
    std::size_t end = command.find_first_of(" \t", at);
    words.push_back(command.substr(at, end - at));
    at = end;
  }
  return words;
}

std::chrono::milliseconds timeout_of(const zkcore::platform::Configuration& settings) {
  if (!settings.has(kTimeout)) return std::chrono::milliseconds(kDefaultTimeoutMs);
  std::int64_t value = settings.get_int(kTimeout);
  // The upper bound keeps the value within an int; 0 is refused, so it cannot be used to mean no
  // limit.
  if (value < 1 || value > INT_MAX) {
    throw zkcore::platform::ConfigurationError(
        fmt::format("setting {} must be a number of milliseconds from 1 to {}, not {}", kTimeout, INT_MAX, value));
  }
  return std::chrono::milliseconds(value);
}

// Why the command did not deliver the request; no value when it did.
std::optional<std::string> failure_of(const ChildOutcome& outcome, std::chrono::milliseconds timeout) {
  switch (outcome.ending) {
    case ChildOutcome::Ending::exited:
      // Status 0 is the one ending that counts as delivered; the cases below yield a message.
      if (outcome.code == 0) return std::nullopt;
      return fmt::format("{} exited with status {}", kCommand, outcome.code);
    case ChildOutcome::Ending::signalled:
      return fmt::format("{} was killed by signal {} ({})", kCommand, outcome.code, strsignal(outcome.code));
    case ChildOutcome::Ending::timed_out:
      return fmt::format(
          "{} did not finish within {} ms ({}) and was killed; it may have carried out part of the request", kCommand,
          timeout.count(), kTimeout);
    case ChildOutcome::Ending::not_run:
      return fmt::format("{} could not be run: {}", kCommand, outcome.error);
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const std::vector<Json>> collect_node_action_requests(zkcore::platform::Host& host) {
  // Both receivers share ownership of the list, so it outlives the returned pointer while they
  // stay connected. Each event is turned into JSON at once, so the list keeps no reference to the
  // leg or its session.
  auto requests = std::make_shared<std::vector<Json>>();
  zkcore::platform::Signals& signals = host.signals();
  signals.leg_detected_mtus.connect([requests](const zkcore::platform::ChildEvent& event) {
    requests->push_back(request_json("detect_mtus", event));
  });
  signals.leg_renewed_dhcp.connect([requests](const zkcore::platform::ChildEvent& event) {
    requests->push_back(request_json("renew_dhcp", event));
  });
  return requests;
}

std::optional<NodeActionCommand> node_action_command(const zkcore::platform::Configuration& settings) {
  if (!settings.has(kCommand)) return std::nullopt;
  std::vector<std::string> argv = command_words(settings.get_string(kCommand));
  // A command of blanks alone counts as none. This return precedes timeout_of, so a bad timeout is
  // an error only when there is a command to run.
  if (argv.empty()) return std::nullopt;
  return NodeActionCommand{std::move(argv), timeout_of(settings)};
}

void deliver_node_action(const std::optional<NodeActionCommand>& command, const Json& request,
                         const std::string& what) {
  // Built before either throw so that both carry it. The exit status stays null unless the command
  // ran and exited by itself: an exit with 3 reports 3, a timeout reports null.
  Json details = {
      {"action", request.at("action")}, {"leg", request.at("leg").at("id")}, {"command_exit_status", nullptr}};
  if (!command) {
    throw NotDelivered(fmt::format("{} was not delivered: no {} is configured to carry requests to the nodes "
                                   "(set it to the program that does; it reads the request as JSON on its "
                                   "standard input)",
                                   what, kCommand),
                       details);
  }
  // Invalid UTF-8, for instance in a name, is replaced instead of making dump throw. Newlines
  // inside strings are escaped, so the one added here is the only line break the command reads.
  const std::string input = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  ChildOutcome outcome = run_child(command->argv, input, command->timeout);
  if (std::optional<std::string> failure = failure_of(outcome, command->timeout)) {
    if (outcome.ending == ChildOutcome::Ending::exited) details["command_exit_status"] = outcome.code;
    throw NotDelivered(what + " was not delivered: " + *failure, details);
  }
}

}  // namespace zkcore::app
