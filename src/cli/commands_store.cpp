// migrate, loaddata and dumpdata.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"

namespace legctl {
namespace {

// Adds an "s" except for a count of one: "0 records", "1 file", "2 files". It suits only nouns
// with that regular plural.
std::string counted(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void print_migration(const platform::MigrationReport& report) {
  // Both conditions are needed. Tables can be created while the version stays the same, and that
  // run must list them: it prints, for example, "Schema version 3 -> 3" and then the tables.
  if (report.previous_version == report.version && report.created_tables.empty()) {
    std::cout << "Schema version " << report.version << ": already up to date\n";
    return;
  }
  std::cout << "Schema version " << report.previous_version << " -> " << report.version << '\n';
  for (const auto& table : report.created_tables) std::cout << "Created table " << table << '\n';
}

// The report is printed after the migration has returned, so an exception from it leaves no
// message that claims a new version.
void migrate(const GlobalOptions& options) {
  auto host = open_host(options);
  platform::Session session(*host);
  platform::MigrationReport report = platform::migrate(session);
  if (options.json) {
    print_json({{"previous_version", report.previous_version},
                {"version", report.version},
                {"created_tables", report.created_tables}});
  } else {
    print_migration(report);
  }
}

// The counts come from the loader's report, not from the arguments, and are printed once loading
// has returned without an exception.
void loaddata(const GlobalOptions& options, const std::vector<std::string>& files) {
  auto host = open_host(options);
  platform::Session session(*host);
  platform::LoadReport report = platform::load_fixtures(session, files);
  if (options.json) {
    print_json({{"records", report.records}, {"files", report.files}});
  } else {
    std::cout << "Loaded " << counted(report.records, "record") << " from " << counted(report.files, "file") << '\n';
  }
}

// Prints JSON with or without --json, because the fixture document is itself JSON. The list of
// models is passed on as given, and it is empty when the user names none.
void dumpdata(const GlobalOptions& options, const std::vector<std::string>& models) {
  auto host = open_host(options);
  platform::Session session(*host);
  print_json(platform::dump_fixtures(session, models));
}

}  // namespace

void add_store_commands(CLI::App& app, const GlobalOptions& options) {
  CLI::App* migrate_command = app.add_subcommand("migrate", "Create the missing tables of the store");
  migrate_command->callback([&options] { migrate(options); });

  // The option fills this vector during parsing and the callback reads it after this function has
  // returned, so the two share it through the pointer. The models below work the same way.
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* loaddata_command = app.add_subcommand("loaddata", "Load records from fixture files");
  loaddata_command->footer(
      "All files are loaded in one transaction: when any record cannot be loaded (an unknown model or field, "
      "a value of the wrong kind or failing validation, a duplicate), nothing is stored and the exit status is 1.");
  // ExistingFile is checked for each name during parsing, so a mistyped path is refused before the
  // store is opened.
  loaddata_command->add_option("FILE", *files, "Fixture file (JSON)")->required()->check(CLI::ExistingFile);
  loaddata_command->callback([&options, files] { loaddata(options, *files); });

  auto models = std::make_shared<std::vector<std::string>>();
  CLI::App* dumpdata_command =
      app.add_subcommand("dumpdata", "Write the records of the given models (default: all) as a fixture document");
  dumpdata_command->add_option("MODEL", *models, "Model as app_label.Name; an unknown model is exit status 3");
  dumpdata_command->callback([&options, models] { dumpdata(options, *models); });
}

}  // namespace legctl
