#pragma once
// Reading a command line's words against the command tree, before CLI11
// parses it: which words name commands, so that `legctl help leg show` is
// `legctl leg show --help`, and a mistyped command is named as such with the
// closest one ("unknown command 'shw' for 'legctl leg'; did you mean
// 'show'?") instead of a bare "A subcommand is required".

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace zkcore::cli {

// The option of `command`, or of a command above it, that `word` names.
const CLI::Option* find_option(const CLI::App* command, const std::string& word);

// The subcommand of `command` that `word` names, or null.
const CLI::App* find_subcommand(const CLI::App& command, const std::string& word);

// The command that `words` name: the deepest command their command words
// reach (the application itself when they name none).
const CLI::App& named_command(const CLI::App& app, const std::vector<std::string>& words);

// "legctl leg": the command's name after those above it.
std::string path_of(const CLI::App& command);

// `words` (the arguments after the program's name) with a first command word
// "help" taken out and "--help" added at the end, and "--help" added too
// when they name a command that requires one of its commands without one
// (`legctl`, `legctl leg`): its help lists them. Unchanged when --help or
// --version is there (`legctl help --help` is the help of help).
std::vector<std::string> with_help_expanded(const CLI::App& app, std::vector<std::string> words);

// Throws InputError for a word where a group of commands (a command with
// subcommands and no arguments of its own) expects one of its commands.
void check_command_words(const CLI::App& app, const std::vector<std::string>& words);

}  // namespace zkcore::cli
