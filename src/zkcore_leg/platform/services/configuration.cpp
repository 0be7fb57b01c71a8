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

#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/store/url_redaction.h"

namespace platform {

// Where a read found its entry, and the value there. An environment variable's
// value is its text, converted by the read that asked for it.
struct Configuration::Found {
  ConfigurationValue value;
  std::string origin;  // "in /etc/legctl.toml line 3", "in the environment variable X", ...
  bool from_environment = false;
};

namespace {

bool is_secret(std::string_view name) {
  std::string upper(name);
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
    std::string operator()(const std::string& v) const { return secret ? "a text" : fmt::format("the text {:?}", v); }
    std::string operator()(bool v) const { return secret ? "a boolean" : fmt::format("the boolean {}", v); }
  };
  return std::visit(Visitor{secret}, value);
}

[[noreturn]] void throw_wrong_kind(std::string_view name, const ConfigurationValue& value, std::string_view origin,
                                   std::string_view expected) {
  throw ConfigurationError(
      fmt::format("setting {} {} is {}, not {}", name, origin, describe_value(value, is_secret(name)), expected));
}

template <class Number>
std::optional<Number> parse_whole_text(std::string_view text) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> whole_float_as_int(double v) {
  // The int64 range is [-2^63, 2^63); both bounds are exact as doubles.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(v) || v != std::trunc(v) || v < -limit || v >= limit) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

ConfigurationValue file_value(std::string_view name, const toml::node& node, const std::string& source) {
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
  if (name == "DATABASE_URL") return text && url_has_password(*text);
  return is_secret(name) && !(text && text->empty());
}

// ssh's and libpq's rule for key and password files: no access at all for
// the group and others.
std::optional<std::string> exposure_warning(const std::filesystem::path& file,
                                            const std::vector<std::string>& secrets) {
  std::error_code error;
  auto permissions = std::filesystem::status(file, error).permissions();
  constexpr auto kOthers = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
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
  if (!file) return Configuration(std::nullopt, {});
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    throw ConfigurationError(
        fmt::format("cannot read configuration file {}: {}", file->string(), std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  Configuration configuration = parse(text.str(), file->string());
  std::vector<std::string> secrets;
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
  for (auto&& [key, node] : table) {
    entries.emplace(std::string(key.str()),
                    FileEntry{file_value(key.str(), node, source_name), node.source().begin.line});
  }
  return Configuration(std::move(source_name), std::move(entries));
}

Configuration::Found Configuration::find(std::string_view name) const {
  {
    std::lock_guard lock(overrides_->mutex);
    if (auto it = overrides_->values.find(name); it != overrides_->values.end()) {
      return {it->second, "set in this process"};
    }
  }
  if (const char* text = std::getenv(std::string(name).c_str())) {
    return {std::string(text), fmt::format("in the environment variable {}", name), true};
  }
  if (auto it = entries_.find(name); it != entries_.end()) {
    return {it->second.value, fmt::format("in {} line {}", *source_, it->second.line)};
  }
  if (source_) {
    throw ConfigurationError(
        fmt::format("setting {0} is not set (looked in {1} and the environment variable {0})", name, *source_));
  }
  throw ConfigurationError(fmt::format(
      "setting {0} is not set (looked in the environment variable {0}; no configuration file was given)", name));
}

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
    result = static_cast<double>(*v);
  } else if (auto v = std::get_if<double>(&found.value)) {
    result = *v;
  } else if (auto v = std::get_if<std::string>(&found.value); v && found.from_environment) {
    result = parse_whole_text<double>(*v);
  }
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
  return std::getenv(std::string(name).c_str()) != nullptr || entries_.contains(name);
}

void Configuration::set(std::string name, ConfigurationValue value) {
  std::lock_guard lock(overrides_->mutex);
  overrides_->values.insert_or_assign(std::move(name), std::move(value));
}

std::string Configuration::describe_source() const { return source_.value_or("the environment"); }

}  // namespace platform
