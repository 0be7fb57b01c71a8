/*
 * Reads resolve a setting by name through four layers in a fixed order: in-process overrides, the
 * environment, the parsed file, then the built-in default. `load` reads the file and hands its
 * text to `parse`, which turns each top-level TOML entry into a typed value with its line number.
 * Typed getters go through `find`, which calls `find_unresolved` for the value and its origin and
 * then anchors relative SQLite paths; the origin travels with the value so that errors can say
 * where it was set. After loading, only the overrides change, and their mutex guards them.
 */
#include "zkcore_leg/platform/services/configuration.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/services/known_settings.h"
#include "zkcore_leg/platform/services/user_directories.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace zkcore::platform {

// Where a read found its entry, and the value there. An environment variable's
// value is its text, converted by the read that asked for it.
struct Configuration::Found {
  // When `from_environment` is set this is the raw text of the variable, which the typed getters
  // may convert; text from other places is not converted.
  ConfigurationValue value;
  SettingOrigin origin;
  bool from_environment = false;
};

namespace {

// A known setting's own flag decides, even when its name contains one of the words below. The word
// search covers other names, which can still come from the environment or `set`; it ignores case,
// so an unlisted "db_Password" counts as secret.
bool is_secret(std::string_view name) {
  if (const SettingDefinition* setting = find_setting(name)) return setting->secret;
  std::string upper(name);
  // The parameter is an unsigned char because std::toupper is undefined for negative values, which
  // a plain char can hold for non-ASCII bytes.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (std::string_view word : {"PASSWORD", "SECRET", "TOKEN"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

// "the text "abc"", "the integer 5"...; only the kind ("a text") for a secret.
std::string describe_value(const ConfigurationValue& value, bool secret) {
  struct Visitor {
    bool secret;
    std::string operator()(std::int64_t v) const { return secret ? "an integer" : fmt::format("the integer {}", v); }
    std::string operator()(double v) const { return secret ? "a float" : fmt::format("the float {}", v); }
    // The {:?} format quotes and escapes the text, so a line break or a quote inside the value
    // cannot garble the message.
    std::string operator()(const std::string& v) const { return secret ? "a text" : fmt::format("the text {:?}", v); }
    std::string operator()(bool v) const { return secret ? "a boolean" : fmt::format("the boolean {}", v); }
  };
  return std::visit(Visitor{secret}, value);
}

// Where a value was found, as a message says it: "in F line 3", ...
std::string in_words(const SettingOrigin& origin) {
  switch (origin.place) {
    case SettingOrigin::Place::built_in:
      return "by default";
    case SettingOrigin::Place::file:
      return fmt::format("in {} line {}", origin.name, origin.line);
    case SettingOrigin::Place::variable:
      return "in the environment variable " + origin.name;
    case SettingOrigin::Place::in_process:
      return origin.name.empty() ? "set in this process" : "given by the option " + origin.name;
  }
  return {};
}

// The [[noreturn]] matters to callers: `get_bool` ends with this call instead of a return, and the
// other getters dereference their result after it.
[[noreturn]] void throw_wrong_kind(std::string_view name, const ConfigurationValue& value, const SettingOrigin& origin,
                                   std::string_view expected) {
  throw ConfigurationError(fmt::format("setting {} {} is {}, not {}", name, in_words(origin),
                                       describe_value(value, is_secret(name)), expected));
}

std::string variable_name(std::string_view name) { return fmt::format("{}{}", kEnvironmentPrefix, name); }

ConfigurationValue default_value(const SettingDefault& value) {
  return std::visit(
      [](auto v) -> ConfigurationValue {
        // A string_view is not an alternative of ConfigurationValue, so a text default is copied
        // into a std::string; the other kinds pass through unchanged.
        if constexpr (std::is_same_v<decltype(v), std::string_view>) {
          return std::string(v);
        } else {
          return v;
        }
      },
      value);
}

bool is_store_url(std::string_view name) {
  const SettingDefinition* setting = find_setting(name);
  return setting && setting->kind == SettingKind::store_url;
}

// `url` with a relative SQLite path taken relative to `folder`.
std::string anchored_store_url(const std::string& url, const std::filesystem::path& folder) {
  // With the folder /etc/legctl, "sqlite:legctl.sqlite3" becomes
  // "sqlite:/etc/legctl/legctl.sqlite3", and "sqlite:../a.db" becomes "sqlite:/etc/a.db" because
  // the joined path is normalized.
  constexpr std::string_view kScheme = "sqlite:";
  if (!url.starts_with(kScheme)) return url;
  std::filesystem::path path(url.substr(kScheme.size()));
  // An empty path and ":memory:" name no file on disk, so joining a folder to them would change
  // their meaning; an absolute path needs no base.
  if (path.empty() || path == ":memory:" || path.is_absolute()) return url;
  return std::string(kScheme) + (folder / path).lexically_normal().string();
}

// "F line 3: unknown setting LOG_LEVL; did you mean LOG_LEVEL?"
std::string unknown_key_message(std::string_view key, std::string_view source, std::int64_t line) {
  std::string message = fmt::format("{} line {}: unknown setting {}", source, line, key);
  // Without a close enough match the message falls through to the full list of settings, so the
  // reader still learns which names are valid.
  if (auto closest = closest_setting(key)) return fmt::format("{}; did you mean {}?", message, *closest);
  std::vector<std::string> names;
  for (const SettingDefinition& setting : kKnownSettings) names.emplace_back(setting.name);
  return fmt::format("{}; the settings are {}", message, join(names));
}

template <class Number>
std::optional<Number> parse_whole_text(std::string_view text) {
  // std::from_chars ignores the locale and accepts neither leading blanks nor a '+'. It stops at
  // the first character it cannot use, so the end must be compared too: "5x" parses 5 but is
  // refused. Empty text and a number out of range come back as errors.
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> whole_float_as_int(double v) {
  // The int64 range is [-2^63, 2^63); both bounds are exact as doubles.
  constexpr double limit = 9223372036854775808.0;
  // The range has to be checked before the cast, since converting a double outside the int64 range
  // is undefined. The upper bound is exclusive because 2^63 itself does not fit. So 3.0 gives 3,
  // while 3.5, NaN and infinity give nothing.
  if (!std::isfinite(v) || v != std::trunc(v) || v < -limit || v >= limit) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

ConfigurationValue file_value(std::string_view name, const toml::node& node, const std::string& source) {
  // The TOML kind is kept as it stands; a mismatch with what a setting expects shows only when a
  // getter or `check_values` reads it.
  if (auto v = node.as_string()) return v->get();
  if (auto v = node.as_integer()) return v->get();
  if (auto v = node.as_floating_point()) return v->get();
  if (auto v = node.as_boolean()) return v->get();
  throw ConfigurationError(fmt::format(
      "setting {} in {} line {} is {}; entries are top-level keys with a text, integer, float or boolean value", name,
      source, node.source().begin.line,
      node.is_table()   ? "a table"
      : node.is_array() ? "an array"
                        : "a date or time"));
}

// Whether an entry holds a secret: a value of an entry named as a secret, or
// a store URL with a password.
bool holds_secret(std::string_view name, const ConfigurationValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  // For a store URL the password inside it decides, whatever the setting's secret flag says.
  if (is_store_url(name)) return text && url_has_password(*text);
  // An empty text counts as no secret, so a blank password entry draws no warning; a value of any
  // other kind under a secret name does count.
  return is_secret(name) && !(text && text->empty());
}

// ssh's and libpq's rule for key and password files: no access at all for
// the group and others.
std::optional<std::string> exposure_warning(const std::filesystem::path& file,
                                            const std::vector<std::string>& secrets) {
  // The error_code overload keeps a failed status query from throwing: the check then gives no
  // warning, and loading goes on.
  std::error_code error;
  auto permissions = std::filesystem::status(file, error).permissions();
  constexpr auto kOthers = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
  // Any single group or other bit is enough: 0640 leaves 0040 after the mask and warns, while 0600
  // leaves nothing.
  if (error || secrets.empty() || (permissions & kOthers) == std::filesystem::perms::none) return std::nullopt;
  return fmt::format(
      "permissions {:04o} for configuration file {} are too open: it holds a secret ({}) and has group or world "
      "access; permissions should be u=rw (0600) or less",
      static_cast<unsigned>(permissions & std::filesystem::perms::mask), file.string(), join(secrets));
}

}  // namespace

Configuration::Configuration(std::optional<std::string> source, std::map<std::string, FileEntry, std::less<>> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {}

Configuration Configuration::load(std::optional<std::filesystem::path> file) {
  // With no file, `source_` stays empty and `entries_` has nothing in it, so reads use only the
  // overrides, the environment and the defaults.
  if (!file) return Configuration(std::nullopt, {});
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    throw ConfigurationError(
        fmt::format("cannot read configuration file {}: {}", file->string(), std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The path serves as the source name, so it appears in error messages and its folder becomes the
  // base for relative SQLite paths.
  Configuration configuration = parse(text.str(), file->string());
  std::vector<std::string> secrets;
  // The map is sorted by name, so the warning lists the secrets alphabetically, not in file order.
  for (const auto& [name, entry] : configuration.entries_) {
    if (holds_secret(name, entry.value)) secrets.push_back(name);
  }
  if (auto warning = exposure_warning(*file, secrets)) configuration.warnings_.push_back(*warning);
  return configuration;
}

Configuration Configuration::parse(std::string_view toml_text, std::string source_name) {
  toml::table table;
  try {
    table = toml::parse(toml_text, std::string_view(source_name));
  } catch (const toml::parse_error& e) {
    throw ConfigurationError(fmt::format("cannot parse configuration file {}, line {}: {}", source_name,
                                         e.source().begin.line, e.description()));
  }
  std::map<std::string, FileEntry, std::less<>> entries;
  std::optional<std::pair<std::int64_t, std::string_view>> first_unknown;  // its line and key
  for (auto&& [key, node] : table) {
    const std::int64_t line = node.source().begin.line;
    // `file_value` throws at once for an entry of an unsupported kind, so that error comes before
    // any unknown key, whose report waits until the loop ends.
    entries.emplace(std::string(key.str()), FileEntry{file_value(key.str(), node, source_name), line});
    if (!find_setting(key.str()) && (!first_unknown || line < first_unknown->first)) {
      first_unknown.emplace(line, key.str());
    }
  }
  if (first_unknown) {
    throw ConfigurationError(unknown_key_message(first_unknown->second, source_name, first_unknown->first));
  }
  std::error_code error;
  // Made absolute now, so a later change of working directory does not move the database path. It
  // must be computed before `source_name` is moved from in the next statement.
  std::filesystem::path folder = std::filesystem::absolute(source_name, error).parent_path();
  Configuration configuration(std::move(source_name), std::move(entries));
  configuration.folder_ = std::move(folder);
  return configuration;
}

Configuration::Found Configuration::find_unresolved(std::string_view name) const {
  {
    // Holding the overrides through a pointer lets this const method lock the mutex, and keeps
    // Configuration movable although a std::mutex is not. The value and origin are copied out
    // while the lock is held, because `set` may replace the entry right after.
    std::lock_guard lock(overrides_->mutex);
    if (auto it = overrides_->values.find(name); it != overrides_->values.end()) {
      return {it->second.value, it->second.origin};
    }
  }
  const std::string variable = variable_name(name);
  // A variable set to empty text still counts as found and hides the file's entry; an integer read
  // of it then fails instead of falling back. The text is copied at once, as a later change of the
  // environment may invalidate the pointer.
  if (const char* text = std::getenv(variable.c_str())) {
    return {std::string(text), {.place = SettingOrigin::Place::variable, .name = variable}, true};
  }
  if (auto it = entries_.find(name); it != entries_.end()) {
    // Dereferencing `source_` relies on an invariant: entries exist only when `parse` built the
    // object, and `parse` always gives a source name.
    return {it->second.value, {.place = SettingOrigin::Place::file, .name = *source_, .line = it->second.line}};
  }
  // The empty origin means built_in, the default of SettingOrigin.
  if (const SettingDefinition* setting = find_setting(name)) return {default_value(setting->default_value), {}};
  if (source_) {
    throw ConfigurationError(
        fmt::format("setting {} is not set (looked in {} and the environment variable {})", name, *source_, variable));
  }
  throw ConfigurationError(
      fmt::format("setting {} is not set (looked in the environment variable {}; no configuration file was given)",
                  name, variable));
}

// A store URL's relative SQLite path, anchored to the folder of the place
// that set it.
Configuration::Found Configuration::find(std::string_view name) const {
  Found found = find_unresolved(name);
  auto* text = std::get_if<std::string>(&found.value);
  // A value that is not text is returned untouched, so that the getter can report the wrong kind.
  if (!text || !is_store_url(name)) return found;
  // The origin's place chooses the base folder, not the layer the value was found in. Values
  // marked as variable or in_process match neither branch and keep their relative path.
  if (found.origin.place == SettingOrigin::Place::file) {
    *text = anchored_store_url(*text, folder_);
  } else if (found.origin.place == SettingOrigin::Place::built_in) {
    std::optional<std::filesystem::path> folder = default_store_folder();
    if (!folder) {
      throw ConfigurationError(
          fmt::format("setting {} is not set, and its default lies in the user's data folder, which neither "
                      "XDG_DATA_HOME nor a home folder names; set it in the configuration file or in {}",
                      name, variable_name(name)));
    }
    *text = anchored_store_url(*text, *folder);
  }
  return found;
}

// Text converts only when it came from the environment: "8080" in quotes in the file is refused,
// as is a text given to `set`. A float 8080.0 reads as 8080, but the variable text "8080.0" is
// refused because integer parsing stops at the dot.
std::int64_t Configuration::get_int(std::string_view name) const {
  Found found = find(name);
  std::optional<std::int64_t> result;
  if (auto v = std::get_if<std::int64_t>(&found.value)) {
    result = *v;
  } else if (auto v = std::get_if<double>(&found.value)) {
    result = whole_float_as_int(*v);
  } else if (auto v = std::get_if<std::string>(&found.value); v && found.from_environment) {
    result = parse_whole_text<std::int64_t>(*v);
  }
  if (!result) throw_wrong_kind(name, found.value, found.origin, "an integer");
  return *result;
}

double Configuration::get_double(std::string_view name) const {
  Found found = find(name);
  std::optional<double> result;
  if (auto v = std::get_if<std::int64_t>(&found.value)) {
    // Integers beyond 2^53 in magnitude may be rounded here, since a double cannot hold them all
    // exactly.
    result = static_cast<double>(*v);
  } else if (auto v = std::get_if<double>(&found.value)) {
    result = *v;
  } else if (auto v = std::get_if<std::string>(&found.value); v && found.from_environment) {
    result = parse_whole_text<double>(*v);
  }
  // Finiteness is checked after conversion because both TOML and std::from_chars accept "inf" and
  // "nan".
  if (!result || !std::isfinite(*result)) throw_wrong_kind(name, found.value, found.origin, "a finite number");
  return *result;
}

std::string Configuration::get_string(std::string_view name) const {
  Found found = find(name);
  auto v = std::get_if<std::string>(&found.value);
  if (!v) throw_wrong_kind(name, found.value, found.origin, "a text");
  return *v;
}

bool Configuration::get_bool(std::string_view name) const {
  Found found = find(name);
  if (auto v = std::get_if<bool>(&found.value)) return *v;
  if (auto v = std::get_if<std::string>(&found.value); v && found.from_environment) {
    // The match is exact, so "TRUE" and "yes" are refused. The integer 1 in the file is no boolean
    // either; only the variable's text "1" is.
    if (*v == "true" || *v == "1") return true;
    if (*v == "false" || *v == "0") return false;
  }
  throw_wrong_kind(name, found.value, found.origin, "a boolean");
}

bool Configuration::has(std::string_view name) const {
  {
    std::lock_guard lock(overrides_->mutex);
    if (overrides_->values.contains(name)) return true;
  }
  // The places are tested directly instead of calling `find`, which reports a missing entry by
  // throwing.
  return find_setting(name) || std::getenv(variable_name(name).c_str()) != nullptr || entries_.contains(name);
}

// The getters are called for their exceptions, and their text and boolean results are dropped.
// Settings are read in the order of kKnownSettings, so with several bad entries the first in that
// list is reported.
void Configuration::check_values() const {
  for (const SettingDefinition& setting : kKnownSettings) {
    switch (setting.kind) {
      case SettingKind::integer:
        check_range(setting, static_cast<double>(get_int(setting.name)));
        break;
      case SettingKind::number:
        check_range(setting, get_double(setting.name));
        break;
      case SettingKind::text:
      case SettingKind::store_url:
        get_string(setting.name);
        break;
      case SettingKind::boolean:
        get_bool(setting.name);
        break;
    }
  }
}

void Configuration::check_range(const SettingDefinition& setting, double value) const {
  // Both bounds are allowed values, and a setting without a range accepts every value its getter
  // returns.
  if (!setting.range || (value >= setting.range->min && value <= setting.range->max)) return;
  throw ConfigurationError(fmt::format("setting {} {} is {}: it must be from {} to {}", setting.name,
                                       in_words(origin(setting.name)), value, setting.range->min, setting.range->max));
}

// Skips the anchoring in `find`, so it can name the built-in default as the origin even when no
// data folder is known.
SettingOrigin Configuration::origin(std::string_view name) const { return find_unresolved(name).origin; }

// Neither the name nor the kind is checked here; a wrong kind shows at the next typed read. A
// second call for the same name replaces both the value and its origin.
void Configuration::set(std::string name, ConfigurationValue value, SettingOrigin origin) {
  std::lock_guard lock(overrides_->mutex);
  overrides_->values.insert_or_assign(std::move(name), Override{std::move(value), std::move(origin)});
}

std::string Configuration::describe_source() const { return source_.value_or("the environment"); }

std::string SettingOrigin::str() const {
  switch (place) {
    case Place::built_in:
      return "default";
    case Place::file:
      return fmt::format("file {}:{}", name, line);
    case Place::variable:
      return "variable " + name;
    case Place::in_process:
      return name.empty() ? "set in this process" : "option " + name;
  }
  return {};
}

std::optional<std::filesystem::path> default_store_folder() {
  std::optional<std::filesystem::path> data = user_data_home();
  if (!data) return std::nullopt;
  return *data / "legctl";
}

std::vector<std::filesystem::path> configuration_search_path() {
  std::vector<std::filesystem::path> places;
  // Left out when the user's configuration folder is unknown, so the system-wide path may be the
  // only entry.
  if (auto config = user_config_home()) places.push_back(*config / "legctl" / "legctl.toml");
  places.emplace_back("/etc/legctl/legctl.toml");
  return places;
}

std::optional<std::filesystem::path> find_configuration_file() {
  for (const std::filesystem::path& place : configuration_search_path()) {
    std::error_code error;
    // The error_code overload makes a place that cannot be examined count as absent instead of
    // throwing. Only existence is tested, so an unreadable file is still chosen here and `load`
    // reports it.
    if (std::filesystem::exists(place, error)) return place;
  }
  return std::nullopt;
}

}  // namespace zkcore::platform
