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

// `words` (the arguments after the program's name) with a first command word
// "help" taken out and "--help" added at the end (unless --help is there:
// `legctl help --help` is the help of help).
std::vector<std::string> with_help_expanded(const CLI::App& app, std::vector<std::string> words);

// Throws InputError for a word where a group of commands (a command with
// subcommands and no arguments of its own) expects one of its commands.
void check_command_words(const CLI::App& app, const std::vector<std::string>& words);

}  // namespace zkcore::cli
