/*
 * Registers a subcommand with its summary and puts the details, if given, and an indented example
 * into its footer.
 */
#include "cli/command_help.h"

namespace zkcore::cli {

CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& summary, const std::string& details,
                      const std::string& example) {
  CLI::App* command = parent.add_subcommand(name, summary);
  command->footer((details.empty() ? "" : details + "\n\n") + "Example:\n  " + example);
  return command;
}

}  // namespace zkcore::cli
