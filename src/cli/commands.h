#pragma once
// The commands of legctl, added to the application by group. Each command
// runs once the whole command line has been parsed, reading the global
// options; it throws on failure (see output.h for how failures are reported).

#include <CLI/CLI.hpp>

#include "cli/options.h"

namespace legctl {

// migrate, loaddata, dumpdata: the store's schema and its records as fixtures.
void add_store_commands(CLI::App& app, const GlobalOptions& options);

}  // namespace legctl
