// leg detect-mtus and leg renew-dhcp: requests to the leg's bonder, sent as
// signals that the configuration push of the server carries to the node.

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/lookups.h"
#include "cli/output.h"
#include "cli/usage_error.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/platform/orm/session.h"

namespace legctl {
namespace {

using zkcore::leg::Leg;

struct ActionArgs {
  std::int64_t id = 0;
  std::string user;
};

// Runs `request` on the leg in one transaction (the signal's receivers run in
// it) and says whether the request was sent.
template <class Request>
void send_request(const GlobalOptions& options, const ActionArgs& args, const std::string& what, Request request) {
  auto host = open_host(options);
  platform::Session session(*host);
  std::string text;
  bool sent = session.atomic([&] {
    std::shared_ptr<Leg> leg = find_leg(session, args.id);
    text = leg->str();
    return request(*leg, args.user.empty() ? nullptr : find_user(session, args.user));
  });
  if (options.json) {
    print_json({{"id", args.id}, {"text", text}, {"sent", sent}});
  } else {
    std::cout << (sent ? "Sent " : "Not sent: ") << what << " for " << text << '\n';
  }
}

bool detect_mtus(Leg& leg, std::shared_ptr<platform::User> user) { return leg.detect_mtus(std::move(user)); }

// The request goes out exactly when the leg is enabled.
bool renew_dhcp(Leg& leg, std::shared_ptr<platform::User> user) {
  auto* mobile = dynamic_cast<zkcore::leg::MobileBroadbandLeg*>(&leg);
  if (!mobile) throw UsageError(leg.str() + " is not a mobile broadband leg: only those renew DHCP");
  bool enabled = mobile->is_enabled();
  mobile->renew_dhcp(std::move(user));
  return enabled;
}

void add_action(CLI::App& group, const GlobalOptions& options, const std::string& name, const std::string& summary,
                const std::string& details, const std::string& what,
                bool (*request)(Leg&, std::shared_ptr<platform::User>)) {
  auto args = std::make_shared<ActionArgs>();
  CLI::App* sub = add_command(group, name, summary, details, "legctl leg " + name + " 3 --user admin");
  sub->add_option("ID", args->id, "The leg's id")->required();
  sub->add_option("--user", args->user, "The acting user's name (a stored user)");
  sub->callback([&options, args, what, request] { send_request(options, *args, what, request); });
}

}  // namespace

void add_leg_action_commands(CLI::App& group, const GlobalOptions& options) {
  add_action(group, options, "detect-mtus", "Ask the bonder to detect a leg's MTUs",
             "Not sent when the leg is offline or its bond cannot detect MTUs. Exit status 0 either way; the output "
             "says which.",
             "the MTU detection request", detect_mtus);
  add_action(group, options, "renew-dhcp", "Ask the bonder to renew a mobile broadband leg's DHCP lease",
             "Not sent when the leg is offline. Exit status 0 either way; the output says which.",
             "the DHCP renewal request", renew_dhcp);
}

}  // namespace legctl
