#pragma once
// The options every legctl command takes, and where the store URL comes from.
//
//   --db URL       the store ("sqlite:PATH" or "postgresql://..."); else the
//                  environment variable LEGCTL_DB; else DATABASE_URL of the
//                  configuration file
//   --config FILE  the host configuration file (else LEGCTL_CONFIG)
//   --json         machine output: results and errors as JSON

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "zkcore_leg/platform/host/host.h"

namespace legctl {

struct GlobalOptions {
  std::string db;
  std::string config;
  bool json = false;
};

// Adds the global options to `app`, bound to `options`; subcommands accept
// them too, before or after their own arguments.
void add_global_options(CLI::App& app, GlobalOptions& options);

// The host for one command, with every module legctl knows installed: set up
// from the configuration file when one is given (the store from --db or
// LEGCTL_DB when given, else from its DATABASE_URL), else over --db with the
// defaults. Throws UsageError when no store is named, ConfigurationError for
// a configuration that cannot be used.
std::unique_ptr<platform::Host> open_host(const GlobalOptions& options);

}  // namespace legctl
