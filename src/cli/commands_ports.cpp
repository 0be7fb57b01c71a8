// ports: the reserved-port list of the shared cache, the tunnel ports handed
// out to legs being saved and not yet released after their commit.

#include <iostream>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::cli {
namespace {

constexpr const char* kReservedPortsKey = "leg_tunnel_port";

void ports(const GlobalOptions& options) {
  auto host = open_host(options);
  // The session refuses a missing or unmigrated store, whose cache reading it
  // would create.
  zkcore::platform::Session session(*host);
  nlohmann::ordered_json reserved = host->cache().get_cache(kReservedPortsKey);
  if (options.json) {
    print_json(reserved);
  } else if (reserved.empty()) {
    std::cout << "No reserved ports\n";
  } else {
    for (const auto& port : reserved) std::cout << port.dump() << '\n';
  }
}

}  // namespace

void add_ports_command(CLI::App& app, const GlobalOptions& options) {
  CLI::App* sub = add_command(app, "ports", "List the reserved tunnel ports",
                              "The ports handed out to legs being saved, released when their transaction commits; "
                              "shared by every process using the store.",
                              "legctl ports --json");
  sub->callback([&options] { ports(options); });
}

}  // namespace zkcore::cli
