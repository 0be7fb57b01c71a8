#pragma once
// Shell completion, read from the command definitions themselves, so that
// the completion script (packaging/bash-completion/legctl) never changes
// when a command or an option does. The script runs the hidden command
//
//   legctl __complete WORD...
//
// with the words before the one being completed, and offers what it prints,
// one candidate a line: the subcommands of the command those words name,
// then its options and those of the commands above it (which it accepts
// too). After an option that takes a value it prints nothing, and the shell
// completes a file name.

#include <CLI/CLI.hpp>
#include <ostream>
#include <span>
#include <string_view>

namespace zkcore::cli {

// The first argument that asks for completions; no command has this name.
inline constexpr std::string_view kCompleteCommand = "__complete";

// Writes to `out` the candidates for the word after `words`, on the command
// tree of `app` (which need not have parsed anything).
void print_completions(const CLI::App& app, std::span<const char* const> words, std::ostream& out);

}  // namespace zkcore::cli
