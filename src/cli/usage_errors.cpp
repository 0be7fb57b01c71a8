/*
 * Rewords a CLI11 parse error for the command it concerns. usage_message finds that command from
 * the words given and picks a helper by the error's dynamic type. The helpers cut names and values
 * out of CLI11's message text, and some look the option up on the command for its description or
 * type. The phrases they search for must therefore match CLI11's own wording.
 */
#include "cli/usage_errors.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>

#include "cli/command_words.h"
#include "zkcore_leg/platform/services/closest_name.h"

namespace zkcore::cli {
namespace {

std::string see_help(const CLI::App& command) { return "see '" + path_of(command) + " --help'"; }

// CLI11 names the unexpected words after ": ", the last one first.
std::vector<std::string> unexpected_words(const std::string& message) {
  std::vector<std::string> words;
  std::istringstream in(message.substr(message.find(": ") + 2));
  for (std::string word; in >> word;) words.push_back(word);
  // Restores the typed order, so that the caller's front() is the first stray word.
  std::reverse(words.begin(), words.end());
  return words;
}

// Every option name `command` takes, its own and those of the commands above.
std::vector<std::string> option_names(const CLI::App& command) {
  std::vector<std::string> names;
  // Climbs from the command to the root, whose parent is null.
  for (const CLI::App* level = &command; level != nullptr; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      if (option->get_group().empty()) continue;  // unlisted
      // CLI11 keeps long names without their dashes. Short names are left out, so they are never
      // suggested.
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  }
  return names;
}

std::string unknown_option(const CLI::App& command, const std::string& word) {
  // "--jsn=x" is looked up as "--jsn"; without '=' find gives npos and the whole word is kept.
  const std::string name = word.substr(0, word.find('='));
  std::string message = "unknown option '" + name + "' for '" + path_of(command) + "'";
  std::vector<std::string> names = option_names(command);
  // The views point into `names`, which must stay alive and unchanged until the search is done.
  std::vector<std::string_view> candidates(names.begin(), names.end());
  if (std::optional<std::string> closest = zkcore::platform::closest_name(name, candidates)) {
    return message + "; did you mean '" + *closest + "'?";
  }
  return message + "; " + see_help(command);
}

std::string unexpected(const CLI::App& command, const std::string& message) {
  std::vector<std::string> words = unexpected_words(message);
  if (words.empty()) return message;
  const std::string& first = words.front();
  // A lone "-" is treated as an argument, not as an option.
  if (first.starts_with("-") && first.size() > 1) return unknown_option(command, first);
  return "unexpected argument '" + first + "' for '" + path_of(command) + "'; " + see_help(command);
}

// The first clause of an option's description, starting in lower case: "the
// leg's id".
std::string summary_of(const CLI::Option& option) {
  std::string text = option.get_description();
  // npos is the largest value, so min picks the earlier separator, or the whole text when neither
  // occurs.
  text = text.substr(0, std::min(text.find(". "), text.find("; ")));
  // A lower-case second letter marks an ordinary word: "The leg" becomes "the leg", while "ID of
  // the leg" keeps its capitals.
  if (!text.empty() && text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])) != 0) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Searches this command only, not its parents; null when nothing matches, which `missing` answers
// by keeping CLI11's message.
const CLI::Option* option_named(const CLI::App& command, const std::string& name) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_name() == name || option->check_name(name)) return option;
  }
  return nullptr;
}

// "NAME is required": a positional or an option left out.
std::string missing(const CLI::App& command, const std::string& message) {
  // For "A subcommand is required" the name is "A subcommand", which is no option, so the message
  // comes back unchanged.
  const std::string name = message.substr(0, message.find(" is required"));
  const CLI::Option* option = option_named(command, name);
  if (option == nullptr) return message;
  std::string summary = summary_of(*option);
  return "'" + path_of(command) + "' needs " + name + (summary.empty() ? "" : " (" + summary + ")") + "; " +
         see_help(command);
}

// The option CLI11 names before ": " in `message`.
std::string leading_name(const std::string& message) { return message.substr(0, message.find(':')); }

std::string mismatch(const CLI::App& command, const std::string& message) {
  const std::string name = leading_name(message);
  if (message.ends_with(" missing")) return name + " needs a value; " + see_help(command);
  if (message.find(": At Most ") != std::string::npos) return name + " is given more than once";
  return message;
}

// A value CLI11 could not convert: a flag's ("--json=x"), or one of an
// option without a check of its own, said by its kind.
std::string conversion(const CLI::App& command, const std::string& message) {
  constexpr std::string_view kConvert = "Could not convert: ";
  // Only the message with this prefix carries a value; the other form starts with the flag's name.
  if (!message.starts_with(kConvert)) return leading_name(message) + " takes no value";
  const std::size_t equals = message.find(" = ");
  // In "Could not convert: --port = abc" the prefix is 19 characters and " = " is at 25, so the
  // name is the 6 characters "--port" and the value starts at 28.
  const std::string name = message.substr(kConvert.size(), equals - kConvert.size());
  const CLI::Option* option = find_option(&command, name);
  // An option that expects at most 0 items is a flag.
  if (option == nullptr || option->get_items_expected_max() == 0) return name + " takes no value";
  const std::string value = equals == std::string::npos ? "" : message.substr(equals + 3);
  const std::string type = option->get_type_name();
  // Compares prefixes because CLI11 appends the descriptions of an option's checks to its type
  // name.
  const char* kind = type.starts_with("INT") || type.starts_with("UINT") ? "a whole number"
                     : type.starts_with("FLOAT")                         ? "a number"
                                                                         : "a value it takes";
  return name + ": \"" + value + "\" is not " + kind;
}

// "A excludes B".
std::string excluded(const std::string& message) {
  const std::size_t at = message.find(" excludes ");
  if (at == std::string::npos) return message;
  // 10 is the length of " excludes " with both spaces.
  return message.substr(0, at) + " and " + message.substr(at + 10) + " cannot be given together";
}

}  // namespace

std::string usage_message(const CLI::App& app, const std::vector<std::string>& words, const CLI::ParseError& error) {
  const CLI::App& command = named_command(app, words);
  std::string message = error.what();
  // These error classes derive from CLI::ParseError side by side, so at most one cast succeeds and
  // their order does not matter. Any other error keeps its message.
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) return unexpected(command, message);
  if (dynamic_cast<const CLI::RequiredError*>(&error)) return missing(command, message);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return mismatch(command, message);
  if (dynamic_cast<const CLI::ConversionError*>(&error)) return conversion(command, message);
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) return excluded(message);
  return message;
}

}  // namespace zkcore::cli
