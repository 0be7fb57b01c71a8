/*
 * Binds the global command-line options to a GlobalOptions, turns them into a Configuration and
 * opens a Host from that. The parser must have filled the options before load_configuration or
 * open_host reads them. Option values are set on top of the loaded configuration, each with an
 * origin that names the option or variable it came from.
 */
#include "cli/options.h"

#include <cstdlib>

#include "cli/argument_checks.h"
#include "zkcore_leg/app/modules.h"

namespace zkcore::cli {
namespace {

constexpr const char* kOlderStoreVariable = "LEGCTL_DB";

// -q, -v or -vv as the LOG_LEVEL they stand for; none when none was given.
void set_log_level_option(const GlobalOptions& options, zkcore::platform::Configuration& configuration) {
  auto set = [&configuration](const char* option, const char* level) {
    configuration.set("LOG_LEVEL", std::string(level),
                      {.place = zkcore::platform::SettingOrigin::Place::in_process, .name = option});
  };
  // Quiet is tested first, so -q together with -v gives "error". With neither, LOG_LEVEL is left
  // as loaded.
  if (options.quiet) {
    set("-q", "error");
  } else if (options.verbosity == 1) {
    set("-v", "info");
  } else if (options.verbosity > 1) {
    set("-vv", "debug");
  }
}

}  // namespace

void add_global_options(CLI::App& app, GlobalOptions& options) {
  app.add_option("--db", options.db,
                 "Store URL: sqlite:PATH or postgresql://... (the setting DATABASE_URL). Every user of the machine "
                 "can read a password given here (ps): leave it to LEGCTL_DATABASE_URL, the configuration file, or "
                 "libpq's ~/.pgpass");
  // CLI11 reads the variable only when --config is not on the command line, and stores its value
  // in the same field, so later code need not tell the two apart.
  app.add_option("--config", options.config,
                 "Configuration file; else ~/.config/legctl/legctl.toml, else /etc/legctl/legctl.toml")
      ->envname("LEGCTL_CONFIG")
      ->check(existing_file());
  app.add_flag("--json", options.json, "Write results and errors as JSON");
  app.add_flag("-q,--quiet", options.quiet, "Log errors only (LOG_LEVEL \"error\" for this run)");
  app.add_flag("-v,--verbose", options.verbosity,
               "Log more: -v info, -vv debug (LOG_LEVEL for this run; the default is \"warning\")");
  // Subcommands inherit this setting when they are created, so it has to be made before they are
  // added to `app`.
  app.fallthrough();
}

std::optional<std::filesystem::path> configuration_file(const GlobalOptions& options) {
  if (!options.config.empty()) return std::filesystem::path(options.config);
  return zkcore::platform::find_configuration_file();
}

zkcore::platform::Configuration load_configuration(const GlobalOptions& options) {
  zkcore::platform::Configuration configuration = zkcore::platform::Configuration::load(configuration_file(options));
  const std::string variable = std::string(zkcore::platform::kEnvironmentPrefix) + "DATABASE_URL";
  if (!options.db.empty()) {
    configuration.set("DATABASE_URL", options.db,
                      {.place = zkcore::platform::SettingOrigin::Place::in_process, .name = "--db"});
  } else if (const char* older = std::getenv(kOlderStoreVariable); older && *older && !std::getenv(variable.c_str())) {
    configuration.set("DATABASE_URL", std::string(older),
                      {.place = zkcore::platform::SettingOrigin::Place::variable, .name = kOlderStoreVariable});
  }
  set_log_level_option(options, configuration);
  return configuration;
}

std::unique_ptr<zkcore::platform::Host> open_host(const GlobalOptions& options, StoreWaits waits) {
  std::unique_ptr<zkcore::platform::Host> host =
      zkcore::platform::Host::from_configuration(load_configuration(options));
  // With each_bounded the host keeps the waits from_configuration gave it. The deadline is set
  // before the modules are installed.
  if (waits == StoreWaits::one_deadline) host->bound_by_one_deadline();
  app::install_modules(*host);
  return host;
}

}  // namespace zkcore::cli
