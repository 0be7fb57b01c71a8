#pragma once
// A command line that CLI11 could not parse, said in legctl's words rather
// than CLI11's, naming the command and where its help is:
//
//   unknown option '--jsn' for 'legctl leg list'; did you mean '--json'?
//   unexpected argument 'down' for 'legctl leg list'; see 'legctl leg list --help'
//   'legctl leg show' needs ID (the leg's id); see 'legctl leg show --help'
//   --db needs a value; see 'legctl --help'
//   --json takes no value
//   --format and --version cannot be given together
//
// A value that fails its check already says what is wrong with it (see
// argument_checks.h) and is kept as it is.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace zkcore::cli {

// The message for `error`, raised by parsing `words` (the arguments after the
// program's name, in their order) on the command tree of `app`.
std::string usage_message(const CLI::App& app, const std::vector<std::string>& words, const CLI::ParseError& error);

}  // namespace zkcore::cli
