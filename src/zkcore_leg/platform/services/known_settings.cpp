/*
 * Scans kKnownSettings linearly for an exact name, and turns a misspelled one into a suggestion by
 * offering closest_name the names in that table.
 */
#include "zkcore_leg/platform/services/known_settings.h"

#include <vector>

#include "zkcore_leg/platform/services/closest_name.h"

namespace zkcore::platform {

const SettingDefinition* find_setting(std::string_view name) {
  for (const SettingDefinition& setting : kKnownSettings) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

std::optional<std::string_view> closest_setting(std::string_view name) {
  std::vector<std::string_view> names;
  for (const SettingDefinition& setting : kKnownSettings) names.push_back(setting.name);
  std::optional<std::string> closest = closest_name(name, names);
  if (!closest) return std::nullopt;
  // Returns the table entry's view, since `closest` is a local string that is gone on return.
  return find_setting(*closest)->name;
}

}  // namespace zkcore::platform
