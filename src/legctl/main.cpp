// legctl: the command-line tool over the leg module's records.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/checked_output.h"
#include "cli/command_words.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/help_formatter.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/usage_errors.h"
#include "cli/version.h"
#include "zkcore_leg/app/input_error.h"

namespace {

constexpr const char* kExitStatusHelp =
    "Exit status: 0 success, 1 invalid data (a record or fixture that fails validation, a leg that cannot be "
    "described to the nodes), 2 usage error, "
    "3 not found (a record or model), 4 store or other error, 5 outcome unknown (the connection to the store was "
    "lost during the commit: the write may or may not have been made, and the message says what to look at before "
    "running it again), 6 the time-series database could not be read (the answer is unknown), 7 a request to the "
    "nodes was not delivered (no NODE_ACTION_COMMAND, or it failed), 8 `leg summary` found a leg down.";

// Whether --json was given, for an error that the parser raises before it has
// set the flag.
bool json_requested(int argc, char** argv) {
  return std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string_view(arg) == "--json"; });
}

// `legctl help [COMMAND...]`: listed among the commands; the words after it
// are read as `COMMAND... --help` (see cli/command_words.h).
void add_help_command(CLI::App& app, std::vector<std::string>& words) {
  app.add_subcommand("help", "Show the help of a command, as COMMAND... --help does")
      ->footer("Example:\n  legctl help leg create")
      ->add_option("COMMAND", words, "The command and its subcommands");
}

}  // namespace

// Only building the commands throws outside the try: a fault of the program,
// for which std::terminate is the right end.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  // Display widths of the environment's character set (cli/display_width.h);
  // numbers keep the C locale's form.
  std::setlocale(LC_CTYPE, "");
  // A closed pipe (legctl leg list | head) ends legctl quietly, as any filter,
  // also when the caller left SIGPIPE ignored (the write would then fail with
  // EPIPE and be reported as a write error).
  std::signal(SIGPIPE, SIG_DFL);
  CLI::App app("Manage the records of the leg module's store", "legctl");
  app.formatter(std::make_shared<zkcore::cli::HelpFormatter>());
  zkcore::cli::GlobalOptions options;
  zkcore::cli::add_global_options(app, options);
  zkcore::cli::add_store_commands(app, options);
  zkcore::cli::add_leg_commands(app, options);
  zkcore::cli::add_addressing_commands(app, options);
  zkcore::cli::add_status_commands(app, options);
  zkcore::cli::add_ports_command(app, options);
  zkcore::cli::add_metrics_command(app, options);
  zkcore::cli::add_config_command(app, options);
  zkcore::cli::add_serve_command(app, options);
  zkcore::cli::add_token_commands(app, options);
  zkcore::cli::add_version_command(app, options);
  std::vector<std::string> help_words;
  add_help_command(app, help_words);
  app.require_subcommand(1);
  app.footer(kExitStatusHelp);
  app.set_version_flag("-V,--version", zkcore::cli::version_text, "Print the versions of legctl and its store schema");
  // The shell's completion script asks here (cli/completion.h); nothing runs.
  if (argc > 1 && argv[1] == zkcore::cli::kCompleteCommand) {
    zkcore::cli::print_completions(app, {argv + 2, argv + argc}, std::cout);
    return zkcore::cli::kSuccess;
  }
  if (argc > 1 && argv[1] == zkcore::cli::kCommandsCommand) {
    zkcore::cli::print_subcommands(app, {argv + 2, argv + argc}, std::cout);
    return zkcore::cli::kSuccess;
  }
  zkcore::cli::CheckedStdout output;
  const std::vector<std::string> given(argv + 1, argv + argc);
  try {
    std::vector<std::string> words = zkcore::cli::with_help_expanded(app, given);
    zkcore::cli::check_command_words(app, words);
    std::reverse(words.begin(), words.end());  // CLI11 takes them last first
    app.parse(words);
    output.finish();
    return zkcore::cli::kSuccess;
  } catch (const CLI::Success& e) {
    app.exit(e);
    try {
      output.finish();
    } catch (...) {
      return zkcore::cli::report_failure(std::current_exception(), json_requested(argc, argv));
    }
    return zkcore::cli::kSuccess;
  } catch (const zkcore::cli::CommandStatus& ended) {
    try {
      output.finish();
    } catch (...) {
      return zkcore::cli::report_failure(std::current_exception(), options.json);
    }
    return ended.status;
  } catch (const CLI::ParseError& e) {
    auto usage = std::make_exception_ptr(zkcore::app::InputError(zkcore::cli::usage_message(app, given, e)));
    return zkcore::cli::report_failure(usage, options.json || json_requested(argc, argv));
  } catch (...) {
    return zkcore::cli::report_failure(std::current_exception(), options.json || json_requested(argc, argv));
  }
}
