#pragma once
// The commands of legctl, added to the application by group. Each command
// runs once the whole command line has been parsed, reading the global
// options; it throws on failure (see output.h for how failures are reported).

#include <CLI/CLI.hpp>

#include "cli/options.h"

namespace zkcore::cli {

// migrate, loaddata, dumpdata: the store's schema and its records as fixtures.
void add_store_commands(CLI::App& app, const GlobalOptions& options);

// leg create, update, delete, show, explain, config, and the three groups
// below.
void add_leg_commands(CLI::App& app, const GlobalOptions& options);
// leg list, leg summary: added to the `leg` group.
void add_leg_list_commands(CLI::App& leg_group, const GlobalOptions& options);
// leg history, leg health: added to the `leg` group.
void add_leg_history_commands(CLI::App& leg_group, const GlobalOptions& options);
// leg detect-mtus, leg renew-dhcp: added to the `leg` group.
void add_leg_action_commands(CLI::App& leg_group, const GlobalOptions& options);

// addressing create, list, delete: how an interface leg's interface gets its
// address.
void add_addressing_commands(CLI::App& app, const GlobalOptions& options);

// status report: a node's report about a leg, as the node would send it.
void add_status_commands(CLI::App& app, const GlobalOptions& options);

// ports: the tunnel ports reserved while legs are being saved.
void add_ports_command(CLI::App& app, const GlobalOptions& options);

// metrics: every leg's state in the Prometheus text format.
void add_metrics_command(CLI::App& app, const GlobalOptions& options);

// config: the effective settings and where each came from.
void add_config_command(CLI::App& app, const GlobalOptions& options);

// serve: the HTTP service; token create, list, revoke: its bearer tokens.
void add_serve_command(CLI::App& app, const GlobalOptions& options);
void add_token_commands(CLI::App& app, const GlobalOptions& options);

// version: what --version prints, as a command (operators of other tools
// type both); with --json {"legctl": "1.0.0", "commit": "abc1234",
// "store_schema": 1}.
void add_version_command(CLI::App& app, const GlobalOptions& options);

}  // namespace zkcore::cli
