#pragma once
// The options every legctl command takes, and where its settings come from.
//
//   --db URL       the store ("sqlite:PATH" or "postgresql://..."): the
//                  setting DATABASE_URL, above every other place
//   --config FILE  the configuration file (else LEGCTL_CONFIG, else the first
//                  of ~/.config/legctl/legctl.toml and /etc/legctl/legctl.toml
//                  that exists; else none)
//   --json         machine output: results and errors as JSON
//   -q, -v, -vv    the log level of this run: "error", "info", "debug" (the
//                  setting LOG_LEVEL, above its variable and the file)
//
// A setting is read from, in this order: the command line (--db), its
// LEGCTL_ environment variable (LEGCTL_DATABASE_URL; LEGCTL_DB is the older
// name of that one, read when it is not set), the configuration file, its
// built-in default (see platform/services/known_settings.h).

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zkcore_leg/platform/host/host.h"

namespace zkcore::cli {

struct GlobalOptions {
  std::string db;
  std::string config;
  bool json = false;
  bool quiet = false;
  int verbosity = 0;  // the number of -v
};

// Adds the global options to `app`, bound to `options`; subcommands accept
// them too, before or after their own arguments.
void add_global_options(CLI::App& app, GlobalOptions& options);

// The configuration file of a command: --config or LEGCTL_CONFIG when given,
// else the first of the search path that exists; none when none does.
std::optional<std::filesystem::path> configuration_file(const GlobalOptions& options);

// The settings of a command: the configuration file's, under the options and
// the environment. Throws ConfigurationError for a file that cannot be used.
zkcore::platform::Configuration load_configuration(const GlobalOptions& options);

// How a command's waits on the store are bounded. A command about one thing
// (a leg, a report) has one deadline for all its connections, store, lock
// and cache (see zkcore::platform::command_deadline: 42 s with the default
// timeouts). A bulk command (migrate, loaddata, dumpdata, serve), whose
// length grows with its input, bounds each connect and wait on its own.
enum class StoreWaits { one_deadline, each_bounded };

// The host for one command, set up from its settings, with every module
// legctl knows installed, its waits bounded as `waits` says. Throws
// ConfigurationError for a setting that cannot be used, naming it.
std::unique_ptr<zkcore::platform::Host> open_host(const GlobalOptions& options,
                                                  StoreWaits waits = StoreWaits::one_deadline);

}  // namespace zkcore::cli
