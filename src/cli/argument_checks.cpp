/*
 * Builds the CLI11 checks of typed arguments and reads back from a check what its argument stands
 * for. A check returns an empty string to let a value pass and a message to refuse it. record_id,
 * one_of and mark also write the argument's domain into the check's name, which domain_of splits
 * and matches against the same word table. number_from, at_least and existing_file leave the name
 * empty, so domain_of finds no domain in them.
 */
#include "cli/argument_checks.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "zkcore_leg/platform/orm/text.h"

namespace zkcore::cli {
namespace {

using Kind = ArgumentDomain::Kind;

// A check's name carries its domain: the kind's word, then for record ids the
// label and for choices the values, each after a '\n'.
constexpr char kSeparator = '\n';

// In the order of Kind's enumerators: kind_word indexes this table by enumerator and domain_of
// casts an index back, so "leg-types" at 2 is Kind::leg_types. A new kind needs its word at the
// same position.
constexpr std::string_view kKindWords[] = {"ids", "choices", "leg-types", "reporters", "creation", "update", "report"};

std::string kind_word(Kind kind) { return std::string(kKindWords[static_cast<std::size_t>(kind)]); }

// from_chars skips no spaces and takes no "+", and stops at the first character that does not fit,
// so the comparison of `end` refuses "12x". A number too large for 64 bits sets `error`. "-5" is a
// whole number here.
std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// "1 or 2", "node, read or write".
std::string alternatives(const std::vector<std::string>& values) {
  // Keeps an empty list away from `end() - 1` and back() below.
  if (values.size() < 2) return zkcore::platform::join(values, "");
  std::vector<std::string> first(values.begin(), values.end() - 1);
  return zkcore::platform::join(first, ", ") + " or " + values.back();
}

// One part more than there are separators, so the result is never empty and domain_of may call
// front(): "ids\nzkcore.Leg" gives "ids" and "zkcore.Leg", and "" gives one empty part.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end = text.find(kSeparator); end != std::string::npos; end = text.find(kSeparator, start)) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

CLI::Validator record_id(const std::string& label, const std::string& what) {
  return {[what](std::string& text) {
            return whole_number(text) ? std::string() : in_quotes(text) + " is not " + what + " (a whole number)";
          },
          "", kind_word(Kind::record_ids) + kSeparator + label};
}

CLI::Validator one_of(const std::string& what, const std::vector<std::string>& values) {
  std::string name = kind_word(Kind::choices);
  // For the values 1 and 2 the name becomes "choices\n1\n2". A value must not contain a newline
  // itself, or domain_of would read it as two.
  for (const std::string& value : values) name += kSeparator + value;
  return {[what, values](std::string& text) {
            for (const std::string& value : values) {
              if (text == value) return std::string();
            }
            return in_quotes(text) + " is not " + what + " (" + alternatives(values) + ")";
          },
          "", name};
}

CLI::Validator number_from(const std::string& what, std::int64_t min, std::int64_t max) {
  return {[what, min, max](std::string& text) {
            std::optional<std::int64_t> value = whole_number(text);
            if (value && *value >= min && *value <= max) return std::string();
            return in_quotes(text) + " is not " + what + " (" + std::to_string(min) + " to " + std::to_string(max) +
                   ")";
          },
          ""};
}

CLI::Validator at_least(const std::string& what, std::int64_t min) {
  return {[what, min](std::string& text) {
            std::optional<std::int64_t> value = whole_number(text);
            if (value && *value >= min) return std::string();
            return in_quotes(text) + " is not " + what + " (at least " + std::to_string(min) + ")";
          },
          ""};
}

CLI::Validator existing_file() {
  return {[](std::string& text) {
            std::error_code error;
            // With an error_code, status() does not throw. Only folders are refused below, so a
            // pipe or a device passes.
            const std::filesystem::file_status status = std::filesystem::status(text, error);
            if (!std::filesystem::exists(status)) return in_quotes(text) + " does not exist";
            if (std::filesystem::is_directory(status)) return in_quotes(text) + " is a folder, not a file";
            return std::string();
          },
          ""};
}

CLI::Validator mark(Kind kind) {
  return {[](std::string&) { return std::string(); }, "", kind_word(kind)};
}

std::optional<ArgumentDomain> domain_of(const CLI::Option& option) {
  // CLI11 2.1 reads an option's checks through non-const accessors only;
  // reading one changes nothing.
  auto& checked = const_cast<CLI::Option&>(option);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  const CLI::Validator* check = nullptr;
  try {
    // Only the first check is read, so a check that carries a domain has to be the first one
    // attached to its option.
    check = checked.get_validator(0);
  } catch (const CLI::OptionNotFound&) {
    return std::nullopt;  // no check
  }
  std::vector<std::string> parts = split(check->get_name());
  for (std::size_t index = 0; index < std::size(kKindWords); ++index) {
    if (parts.front() != kKindWords[index]) continue;
    ArgumentDomain domain{.kind = static_cast<Kind>(index)};
    // `mark` writes no label, so `records` then stays empty.
    if (domain.kind == Kind::record_ids && parts.size() > 1) domain.records = parts[1];
    if (domain.kind == Kind::choices) domain.choices.assign(parts.begin() + 1, parts.end());
    return domain;
  }
  return std::nullopt;
}

}  // namespace zkcore::cli
