#include "cli/options.h"

#include "cli/usage_error.h"

namespace legctl {

void add_global_options(CLI::App& app, GlobalOptions& options) {
  app.add_option("--db", options.db, "Store URL: sqlite:PATH or postgresql://...")->envname("LEGCTL_DB");
  app.add_option("--config", options.config, "Configuration file")->envname("LEGCTL_CONFIG")->check(CLI::ExistingFile);
  app.add_flag("--json", options.json, "Write results and errors as JSON");
  app.fallthrough();
}

std::string store_url(const GlobalOptions& options) {
  if (!options.db.empty()) return options.db;
  std::string message = "no store configured: pass --db URL or set LEGCTL_DB";
  if (!options.config.empty()) message += " (the configuration file does not name the store yet)";
  throw UsageError(message);
}

}  // namespace legctl
