#pragma once
// The options every legctl command takes, and where the store URL comes from.
//
//   --db URL       the store ("sqlite:PATH" or "postgresql://..."); else the
//                  environment variable LEGCTL_DB
//   --config FILE  the configuration file (else LEGCTL_CONFIG); accepted, but
//                  not read yet: it does not name a store
//   --json         machine output: results and errors as JSON

#include <CLI/CLI.hpp>
#include <string>

namespace legctl {

struct GlobalOptions {
  std::string db;
  std::string config;
  bool json = false;
};

// Adds the global options to `app`, bound to `options`; subcommands accept
// them too, before or after their own arguments.
void add_global_options(CLI::App& app, GlobalOptions& options);

// The URL of the store to work on. Throws UsageError when none is configured.
std::string store_url(const GlobalOptions& options);

}  // namespace legctl
