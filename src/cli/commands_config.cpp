// config: the effective settings, each with where it came from, as a check
// of what every other command would use. Secrets are masked; the
// configuration's own checks run first, so a setting that another command
// would refuse is refused here too, named with its place.

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/table.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/services/known_settings.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::platform::SettingKind;
using zkcore::platform::SettingOrigin;

// The value of `setting` as a command reads it, secrets masked.
Json shown_value(const zkcore::platform::Configuration& configuration,
                 const zkcore::platform::SettingDefinition& setting) {
  // Each kind goes through its own typed getter, so --json keeps the type: an integer setting of 5
  // is printed as 5, not "5". The switch has no default, and a new SettingKind needs a case here,
  // or its settings show as null.
  switch (setting.kind) {
    case SettingKind::integer:
      return configuration.get_int(setting.name);
    case SettingKind::number:
      return configuration.get_double(setting.name);
    case SettingKind::boolean:
      return configuration.get_bool(setting.name);
    case SettingKind::store_url:
      return zkcore::platform::redact_url(configuration.get_string(setting.name));
    case SettingKind::text: {
      std::string text = configuration.get_string(setting.name);
      // An empty secret stays empty instead of becoming ***, so the reader can tell a secret that
      // is not set from one that is hidden.
      return setting.secret && !text.empty() ? "***" : text;
    }
  }
  return nullptr;
}

// The machine-readable form of an origin: "place" is present for each place handled here, and the
// other keys depend on it. Only a setting from the file carries a line number.
Json origin_json(const SettingOrigin& origin) {
  switch (origin.place) {
    case SettingOrigin::Place::built_in:
      return {{"place", "default"}};
    case SettingOrigin::Place::file:
      return {{"place", "file"}, {"path", origin.name}, {"line", origin.line}};
    case SettingOrigin::Place::variable:
      return {{"place", "variable"}, {"name", origin.name}};
    case SettingOrigin::Place::in_process:
      return {{"place", "option"}, {"name", origin.name}};
  }
  return nullptr;
}

// A string is printed without the quotes that dump() would add; an empty one becomes "" so that
// its table cell is not blank. Numbers, booleans and null use their JSON text, such as 30 or true.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>().empty() ? "\"\"" : value.get<std::string>();
  return value.dump();
}

// What the first line says after "Configuration file: ".
std::string file_line(const std::optional<std::filesystem::path>& file) {
  if (file) return file->string();
  std::vector<std::string> places;
  for (const auto& place : zkcore::platform::configuration_search_path()) places.push_back(place.string());
  return "none (looked for " + zkcore::platform::join(places, " and ") + ")";
}

void config(const GlobalOptions& options) {
  auto host = open_host(options);  // the checks every command makes
  // This refers to settings reached through the host, so host has to stay in scope until the last
  // value and origin are read.
  const zkcore::platform::Configuration& configuration = host->settings();
  const std::optional<std::filesystem::path> file = configuration_file(options);
  Json settings = Json::array();
  Table table({"name", "value", "origin"});
  // The same loop fills the table and the JSON array, so both forms list the same settings in the
  // order of kKnownSettings.
  for (const zkcore::platform::SettingDefinition& setting : zkcore::platform::kKnownSettings) {
    Json value = shown_value(configuration, setting);
    SettingOrigin origin = configuration.origin(setting.name);
    table.add_row({std::string(setting.name), value_text(value), origin.str()});
    settings.push_back(
        {{"name", setting.name}, {"value", value}, {"origin", origin_json(origin)}, {"help", setting.help}});
  }
  if (options.json) {
    // Both branches of the conditional are wrapped in Json because a string and nullptr have no
    // common type; without a configuration file, "file" is null.
    print_json({{"file", file ? Json(file->string()) : Json(nullptr)}, {"settings", settings}});
    return;
  }
  print_wrapped(std::cout, "Configuration file: ", file_line(file));
  table.print(std::cout);
}

// Builds the settings part of the help from the same list that config() walks, so a setting added
// to kKnownSettings appears in both. The text is made when the command is registered, before any
// configuration is read.
std::string settings_help() {
  Table table;
  for (const zkcore::platform::SettingDefinition& setting : zkcore::platform::kKnownSettings) {
    table.add_row({"  " + std::string(setting.name), std::string(setting.help)});
  }
  std::ostringstream text;
  table.print(text);
  std::string lines = text.str();
  lines.pop_back();  // the footer puts its own line breaks between its parts
  return lines;
}

}  // namespace

// Registration only stores a reference to options: the object must outlive the app, and its values
// are read when the callback runs, after the command line has been parsed.
void add_config_command(CLI::App& app, const GlobalOptions& options) {
  CLI::App* sub = add_command(
      app, "config", "Show the effective settings and where each came from",
      "Each setting comes from the first of: the command line (--db), its environment variable (LEGCTL_ and its "
      "name: LEGCTL_LOG_LEVEL), the configuration file (--config, else LEGCTL_CONFIG, else "
      "~/.config/legctl/legctl.toml, else /etc/legctl/legctl.toml), its default. Secrets show as ***.\n\n"
      "Settings:\n" +
          settings_help(),
      "legctl config --json");
  sub->callback([&options] { config(options); });
}

}  // namespace zkcore::cli
