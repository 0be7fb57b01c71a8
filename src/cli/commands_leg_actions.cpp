// leg detect-mtus and leg renew-dhcp: requests to the leg's bonder. The leg
// module sends each as a signal; legctl hears it and, once the transaction
// has committed, hands it to the operator's NODE_ACTION_COMMAND (see
// node_action_delivery.h), and says plainly when it was not delivered.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/node_action_delivery.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::cli {
namespace {

using zkcore::leg::Leg;

struct ActionArgs {
  std::int64_t id = 0;
  std::string user;
};

// Asks the leg for a request on behalf of the user.
using Request = void (*)(Leg&, std::shared_ptr<zkcore::platform::User>);

// Runs `request` on the leg in one transaction (the signal's receivers run in
// it), then delivers what the leg sent.
void send_request(const GlobalOptions& options, const ActionArgs& args, const std::string& what, Request request) {
  auto host = open_host(options);
  const std::optional<app::NodeActionCommand> command = app::node_action_command(host->settings());
  auto made = app::collect_node_action_requests(*host);
  zkcore::platform::Session session(*host);
  std::string text;
  session.atomic([&] {
    std::shared_ptr<Leg> leg = app::find_leg(session, args.id);
    text = leg->str();
    request(*leg, args.user.empty() ? nullptr : app::find_user(session, args.user));
  });
  const std::string request_text = what + " for " + text;
  for (const nlohmann::ordered_json& made_request : *made)
    app::deliver_node_action(command, made_request, request_text);
  const bool sent = !made->empty();
  if (options.json) {
    print_json({{"id", args.id}, {"text", text}, {"sent", sent}, {"delivered", sent}});
  } else {
    std::cout << (sent ? "Sent and delivered " : "Not sent: ") << request_text << '\n';
  }
}

void detect_mtus(Leg& leg, std::shared_ptr<zkcore::platform::User> user) { leg.detect_mtus(std::move(user)); }

void renew_dhcp(Leg& leg, std::shared_ptr<zkcore::platform::User> user) {
  auto* mobile = dynamic_cast<zkcore::leg::MobileBroadbandLeg*>(&leg);
  if (!mobile) throw app::InputError(leg.str() + " is not a mobile broadband leg: only those renew DHCP");
  mobile->renew_dhcp(std::move(user));
}

constexpr const char* kDelivery =
    " A request that is sent goes to the nodes through the program NODE_ACTION_COMMAND names, which reads it as "
    "JSON on its standard input ({action, leg, bond, nodes, user}) and exits 0 once it has delivered it; it is "
    "run without a shell, its output goes to standard error, and it is stopped after NODE_ACTION_TIMEOUT_MS "
    "(default 30000). Exit status 0 when the request was delivered or not sent, 7 when it was sent and not "
    "delivered: no NODE_ACTION_COMMAND, or it failed (its exit status is in the message and in --json).";

// `example_leg`: a leg of the example fixtures that the request is for.
void add_action(CLI::App& group, const GlobalOptions& options, const std::string& name, const std::string& summary,
                const std::string& details, const std::string& what, Request request, const char* example_leg) {
  auto args = std::make_shared<ActionArgs>();
  CLI::App* sub = add_command(group, name, summary, details + kDelivery,
                              "legctl leg " + name + " " + example_leg + " --user admin");
  sub->add_option("ID", args->id, "The leg's id")->required()->check(record_id("zkcore.Leg", "a leg id"));
  sub->add_option("--user", args->user, "The acting user's name (a stored user)");
  sub->callback([&options, args, what, request] { send_request(options, *args, what, request); });
}

}  // namespace

void add_leg_action_commands(CLI::App& group, const GlobalOptions& options) {
  add_action(group, options, "detect-mtus", "Ask the bonder to detect a leg's MTUs",
             "Not sent when the leg is offline or its bond cannot detect MTUs.", "the MTU detection request",
             detect_mtus, "3");
  add_action(group, options, "renew-dhcp", "Ask the bonder to renew a mobile broadband leg's DHCP lease",
             "Not sent when the leg is offline.", "the DHCP renewal request", renew_dhcp, "4");
}

}  // namespace zkcore::cli
