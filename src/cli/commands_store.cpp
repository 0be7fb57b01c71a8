// migrate, loaddata and dumpdata.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::cli {
namespace {

// Adds an "s" except for a count of one: "0 records", "1 file", "2 files". It suits only nouns
// with that regular plural.
std::string counted(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void print_migration(const zkcore::platform::MigrationReport& report) {
  if (report.previous_version == report.version && report.created_tables.empty()) {
    std::cout << "Schema version " << report.version << ": already up to date\n";
    return;
  }
  std::cout << "Schema version " << report.previous_version << " -> " << report.version << '\n';
  for (const auto& table : report.created_tables) std::cout << "Created table " << table << '\n';
}

void migrate(const GlobalOptions& options) {
  auto host = open_host(options, StoreWaits::each_bounded);
  zkcore::platform::Session session(*host, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::MigrationReport report = zkcore::platform::migrate(session);
  if (options.json) {
    print_json({{"previous_version", report.previous_version},
                {"version", report.version},
                {"created_tables", report.created_tables}});
  } else {
    print_migration(report);
  }
}

// A store that does not match is a store error (exit status 4) naming every
// difference, so that a script can test the status and a person read why.
void check_schema(const GlobalOptions& options) {
  auto host = open_host(options, StoreWaits::each_bounded);
  zkcore::platform::Session session(*host, zkcore::platform::SessionPurpose::inspection);
  std::vector<std::string> problems = zkcore::platform::schema_problems(session);
  if (!problems.empty()) {
    throw zkcore::platform::StoreError("the store does not match schema version " +
                                       std::to_string(zkcore::platform::kSchemaVersion) + ": " +
                                       zkcore::platform::join(problems));
  }
  if (options.json) {
    print_json({{"version", zkcore::platform::kSchemaVersion}, {"up_to_date", true}});
  } else {
    std::cout << "Schema version " << zkcore::platform::kSchemaVersion << ": up to date\n";
  }
}

void loaddata(const GlobalOptions& options, const std::vector<std::string>& files) {
  auto host = open_host(options, StoreWaits::each_bounded);
  zkcore::platform::Session session(*host);
  zkcore::platform::LoadReport report = zkcore::platform::load_fixtures(session, files);
  if (options.json) {
    print_json({{"records", report.records}, {"files", report.files}});
  } else {
    std::cout << "Loaded " << counted(report.records, "record") << " from " << counted(report.files, "file") << '\n';
  }
}

// The document is written as the records are read, so a store of any size
// is dumped in the memory of one chunk of records. A stored value that JSON
// cannot carry as it is (only a damaged store holds one) is written
// repaired, and the dump then fails after it is written whole: a backup that
// differs from the store must not pass for a faithful one, but the rest of
// it is still worth having. An output that failed is the failure reported
// (the checked output raises it once the command returns).
void dumpdata(const GlobalOptions& options, const std::vector<std::string>& models) {
  auto host = open_host(options, StoreWaits::each_bounded);
  zkcore::platform::Session session(*host);
  std::vector<std::string> damaged;
  zkcore::platform::write_fixtures(session, models, std::cout, &damaged);
  if (!std::cout) return;
  if (!damaged.empty()) {
    std::size_t count = damaged.size();
    damaged.insert(damaged.begin(), "the dump differs from the store: " + counted(count, "stored value") +
                                        (count == 1 ? " was" : " were") + " repaired");
    throw zkcore::platform::ValidationError(std::move(damaged), {});
  }
}

}  // namespace

void add_store_commands(CLI::App& app, const GlobalOptions& options) {
  CLI::App* migrate_command = add_command(
      app, "migrate", "Create the missing tables of the store",
      "Several migrations of one store at once are safe: one creates the tables, the others wait for it and find "
      "the store up to date. Every other command refuses a store without this program's schema version.",
      "legctl migrate");
  auto check = std::make_shared<bool>(false);
  migrate_command->add_flag("--check", *check,
                            "Change nothing; exit with status 4, naming each missing table or column, unless the "
                            "store is up to date");
  migrate_command->callback([&options, check] { *check ? check_schema(options) : migrate(options); });

  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* loaddata_command = add_command(
      app, "loaddata", "Load records from fixture files",
      "All files are loaded in one transaction: when any record cannot be loaded (an unknown model or field, "
      "a value of the wrong kind or failing validation, a unique value another record holds), nothing is stored "
      "and the exit status is 1. A record whose pk is stored already replaces the stored one, so a fixture can be "
      "loaded again.",
      "legctl loaddata examples/*.json");
  loaddata_command->add_option("FILE", *files, "Fixture file (JSON)")->required()->check(existing_file());
  loaddata_command->callback([&options, files] { loaddata(options, *files); });

  auto models = std::make_shared<std::vector<std::string>>();
  CLI::App* dumpdata_command = add_command(
      app, "dumpdata", "Write the records of the given models (default: all) as a fixture document",
      "A stored value that JSON cannot hold as it is (a text that is not valid UTF-8, a JSON document that cannot be "
      "read back), which only a damaged store holds, is written repaired (U+FFFD for each bad byte); the whole "
      "document is still written, and the exit status is then 1, the error naming each such record and field. The "
      "document is written as the records are read: when the store fails part way (a lost connection), the output "
      "is cut short and the exit status is not 0, so keep a backup only when the command succeeded.",
      "legctl dumpdata zkcore.bond zkcore.leg > bonds.json");
  dumpdata_command->add_option("MODEL", *models, "Model as app_label.Name; an unknown model is exit status 3");
  dumpdata_command->callback([&options, models] { dumpdata(options, *models); });
}

}  // namespace zkcore::cli
