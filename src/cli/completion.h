#pragma once
// Shell completion, read from the command definitions themselves, so that
// the completion script (packaging/bash-completion/legctl) never changes
// when a command or an option does. The script runs the hidden command
//
//   legctl __complete WORD...
//
// with the words before the one being completed, and offers what it prints,
// one candidate a line:
//   - the subcommands of the command those words name, then its options and
//     those of the commands above it (which it accepts too);
//   - what its next argument takes, as its check names it (see
//     argument_checks.h): leg types, fixed choices, the ids of the records
//     it names, reporting nodes ("bonder", "aggregator" and node ids), or
//     FIELD= for each field its FIELD=VALUE arguments may set, with
//     FIELD=VALUE for the values known of a field (its choices, true and
//     false, the ids it may refer to);
//   - after an option that takes a value, what that value takes (nothing
//     when nothing is known of it: the shell then completes a file name).
// Ids, and the fields of a leg's own type, come from the store the words
// name (--db, --config, the settings) when it can be read, within 2 s;
// when it cannot, nothing is offered for them and nothing is reported.

#include <CLI/CLI.hpp>
#include <ostream>
#include <span>
#include <string_view>

namespace zkcore::cli {

// The first argument that asks for completions; no command has this name.
inline constexpr std::string_view kCompleteCommand = "__complete";
// The first argument that asks for the subcommands alone (`legctl
// __commands leg` prints create, update...), for tools that walk the command
// tree (packaging/man/legctl-man).
inline constexpr std::string_view kCommandsCommand = "__commands";

// Writes to `out` the candidates for the word after `words`, on the command
// tree of `app` (which need not have parsed anything).
void print_completions(const CLI::App& app, std::span<const char* const> words, std::ostream& out);

// Writes to `out` the subcommands of the command `words` name, one a line.
void print_subcommands(const CLI::App& app, std::span<const char* const> words, std::ostream& out);

}  // namespace zkcore::cli
