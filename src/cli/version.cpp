/*
 * Builds the version line and adds the command that prints it, or the same three values as a JSON
 * object under --json.
 */
#include "cli/version.h"

#include <fmt/format.h>

#include <iostream>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/version.h"

namespace zkcore::cli {

std::string version_text() {
  return fmt::format("legctl {} (commit {}), store schema {}", zkcore::leg::version(), kCommit,
                     zkcore::platform::kSchemaVersion);
}

void add_version_command(CLI::App& app, const GlobalOptions& options) {
  CLI::App* sub = add_command(app, "version", "Print the versions of legctl and its store schema",
                              "The same as legctl --version; with --json as an object.", "legctl version --json");
  // Runs during parsing, after this function has returned. It reads options.json through a
  // reference, so `options` must outlive the parse.
  sub->callback([&options] {
    if (options.json) {
      print_json({{"legctl", zkcore::leg::version()},
                  {"commit", kCommit},
                  {"store_schema", zkcore::platform::kSchemaVersion}});
    } else {
      std::cout << version_text() << '\n';
    }
  });
}

}  // namespace zkcore::cli
