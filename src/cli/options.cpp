#include "cli/options.h"

#include "cli/modules.h"
#include "cli/usage_error.h"

namespace legctl {

void add_global_options(CLI::App& app, GlobalOptions& options) {
  app.add_option("--db", options.db,
                 "Store URL: sqlite:PATH or postgresql://... Every user of the machine can read a password given "
                 "here (ps): leave it to LEGCTL_DB, the configuration file, or libpq's ~/.pgpass")
      ->envname("LEGCTL_DB");
  app.add_option("--config", options.config, "Configuration file")->envname("LEGCTL_CONFIG")->check(CLI::ExistingFile);
  app.add_flag("--json", options.json, "Write results and errors as JSON");
  app.fallthrough();
}

std::unique_ptr<platform::Host> open_host(const GlobalOptions& options) {
  std::unique_ptr<platform::Host> host;
  if (!options.config.empty()) {
    std::optional<std::string> store_url;
    if (!options.db.empty()) store_url = options.db;
    host = platform::Host::from_configuration(platform::Configuration::load(options.config), store_url);
  } else if (!options.db.empty()) {
    host = std::make_unique<platform::Host>(platform::HostOptions{.store_url = options.db});
  } else {
    throw UsageError(
        "no store configured: pass --db URL, set LEGCTL_DB, or name a configuration file that sets DATABASE_URL "
        "with --config FILE (or LEGCTL_CONFIG)");
  }
  install_modules(*host);
  return host;
}

}  // namespace legctl
