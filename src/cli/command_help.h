#pragma once
// How every legctl command describes itself: a one-line summary, shown in
// the list of its parent's commands and atop its own --help, then below its
// options what it does in full and an example.

#include <CLI/CLI.hpp>
#include <string>

namespace zkcore::cli {

// Adds the command `name` to `parent`; `details` may be empty.
CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& summary, const std::string& details,
                      const std::string& example);

}  // namespace zkcore::cli
