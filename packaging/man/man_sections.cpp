// Writes the sections ENVIRONMENT and FILES of legctl's manual page, in
// help2man's include format, from the table of known settings that the
// configuration reads: the page names each setting's variable, its help and
// its default, and cannot list one that legctl does not read.
//
//   legctl_man_sections > sections.h2m
//
// LEGCTL_STATE_DIR and LEGCTL_RULES_FILE, where the install puts the system
// store's folder and the alerting rules, come from the build.

#include <cctype>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>

#include "zkcore_leg/platform/services/configuration.h"
#include "zkcore_leg/platform/services/known_settings.h"

namespace {

using zkcore::platform::kEnvironmentPrefix;
using zkcore::platform::kKnownSettings;
using zkcore::platform::SettingDefault;
using zkcore::platform::SettingDefinition;

// Text as roff: backslashes escaped, hyphens as minus signs (options and
// names are typed as they read), and no line taken for a request.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string default_text(const SettingDefault& value) {
  struct {
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      std::string text = std::to_string(v);
      text.erase(text.find_last_not_of('0') + 1);
      if (text.back() == '.') text.pop_back();
      return text;
    }
    std::string operator()(std::string_view v) const { return v.empty() ? "empty" : std::string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
  } visitor;
  return std::visit(visitor, value);
}

std::string default_store_file() {
  std::string_view url = std::get<std::string_view>(kKnownSettings[0].default_value);
  return std::string(url.substr(url.find(':') + 1));
}

void entry(std::string_view tag, std::string_view text) {
  std::cout << ".TP\n.B " << roff(tag) << '\n' << roff(text) << '\n';
}

// The default of `setting` as the page says it: a default store is in the
// user's data folder.
std::string default_of(const SettingDefinition& setting) {
  if (setting.kind == zkcore::platform::SettingKind::store_url) {
    return "sqlite:$XDG_DATA_HOME/legctl/" + default_store_file() + " (see FILES)";
  }
  return default_text(setting.default_value);
}

void write_environment() {
  std::cout << "[ENVIRONMENT]\n"
            << "A setting NAME of the configuration file is read from the first of: its option\n"
            << "(\\-\\-db, \\-q, \\-v), the variable " << roff(kEnvironmentPrefix)
            << "NAME, the configuration file, its default.\n"
            << "Only the variables with the prefix are read: DATABASE_URL, LOG_LEVEL and the\n"
            << "other names without it, which other programs set, are ignored.\n";
  entry(std::string(kEnvironmentPrefix) + "CONFIG", "The configuration file, when --config is not given.");
  for (const SettingDefinition& setting : kKnownSettings) {
    std::string help(setting.help);
    help.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(help.front())));
    entry(std::string(kEnvironmentPrefix) + std::string(setting.name),
          help + (setting.secret ? " (a secret: legctl config shows it as ***)" : "") +
              ". Default: " + default_of(setting) + ".");
  }
  entry(std::string(kEnvironmentPrefix) + "DB",
        "The older name of " + std::string(kEnvironmentPrefix) + "DATABASE_URL, read when that one is not set.");
  entry("XDG_CONFIG_HOME, XDG_DATA_HOME, HOME",
        "The user's folders of the configuration file and the default store (see FILES).");
}

void write_files() {
  std::cout << "[FILES]\n";
  entry("$XDG_CONFIG_HOME/legctl/legctl.toml",
        "The user's configuration file (else ~/.config/legctl/legctl.toml), read when neither --config nor " +
            std::string(kEnvironmentPrefix) + "CONFIG names one.");
  entry(zkcore::platform::configuration_search_path().back().string(),
        "The system's configuration file, read when the user has none: every setting at its default, each with a "
        "comment, except DATABASE_URL, which names the store below.");
  entry("$XDG_DATA_HOME/legctl/" + default_store_file(), "The default store (else ~/.local/share/legctl/" +
                                                             default_store_file() +
                                                             "), created with its folder by legctl migrate.");
  entry(std::string(LEGCTL_STATE_DIR) + "/" + default_store_file(),
        "The store of the system configuration, in the folder of the system user legctl: run legctl as that user "
        "on it (sudo -u legctl legctl migrate), as its services do.");
  entry(LEGCTL_RULES_FILE, "Alerting rules for Prometheus on the metrics of legctl metrics and legctl serve.");
}

}  // namespace

int main() {
  write_environment();
  write_files();
  return 0;
}
