#pragma once
// How legctl's --help is laid out: CLI11's layout, with the options every
// command takes (--db, --config, --json, -q, -v) listed under "Global
// options" in the help of each subcommand too, and, written to a terminal,
// every line longer than the terminal wrapped with its description column
// kept.

#include <CLI/CLI.hpp>
#include <string>

namespace zkcore::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_footer(const CLI::App* app) const override;
};

// `help` with each line longer than `width` wrapped (0: as it is).
std::string wrap_help(const std::string& help, std::size_t width, std::size_t column_width);

}  // namespace zkcore::cli
