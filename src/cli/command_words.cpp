/*
 * Walks a command line's words down the command tree without parsing it. for_each_command_word
 * does the walk, skipping options and their values, and the public functions differ in what their
 * visitor does with each word. named_command keeps the deepest match, with_help_expanded looks at
 * the first command word only, and check_command_words throws at a word that a group does not
 * know.
 */
#include "cli/command_words.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/platform/services/closest_name.h"

namespace zkcore::cli {
namespace {

constexpr const char* kHelpCommand = "help";

// Calls `visit(index, command)` for each word that is not an option or an
// option's value, with the command that word is read under, until `visit`
// returns false or the words end ("--" ends them too).
template <typename Visit>
void for_each_command_word(const CLI::App& app, const std::vector<std::string>& words, Visit visit) {
  const CLI::App* command = &app;
  bool value_expected = false;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (value_expected) {
      value_expected = false;
    } else if (word == "--") {
      // A lone "-" is not an option and falls through to the command branch.
      return;
    } else if (word.starts_with("-") && word.size() > 1) {
      // An option written with "=" carries its value, so the next word is read normally. In `--db
      // x.db leg show`, --db has no "=", so x.db is skipped, "leg" is visited under the
      // application and "show" under leg.
      const CLI::Option* option = word.find('=') == std::string::npos ? find_option(command, word) : nullptr;
      value_expected = option != nullptr && option->get_items_expected_min() > 0;
    } else {
      const CLI::App* sub = visit(index, command) ? find_subcommand(*command, word) : nullptr;
      // A word that names no subcommand is taken for an argument and ends the walk, so later words
      // are not visited.
      if (sub == nullptr) return;
      command = sub;
    }
  }
}

// A command with positional arguments is no group: an unknown word there may be one of its
// arguments.
bool is_group(const CLI::App& command) {
  return !command.get_subcommands({}).empty() &&
         command.get_options([](const CLI::Option* option) { return option->get_positional(); }).empty();
}

std::string unknown_command_message(const CLI::App& group, const std::string& word) {
  std::vector<std::string> names;
  for (const CLI::App* sub : group.get_subcommands({})) names.push_back(sub->get_name());
  // The candidates are views into `names`, which must be complete before this line and outlive the
  // search.
  std::vector<std::string_view> candidates(names.begin(), names.end());
  std::string message = "unknown command '" + word + "' for '" + path_of(group) + "'";
  if (std::optional<std::string> closest = zkcore::platform::closest_name(word, candidates)) {
    return message + "; did you mean '" + *closest + "'?";
  }
  return message + "; see '" + path_of(group) + " --help'";
}

bool asks_help_or_version(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return word == "--help" || word == "-h" || word == "--version" || word == "-V";
  });
}

// Whether the last word is an option still waiting for its value (`legctl
// --db`): a "--help" after it would be taken for that value.
bool wants_value(const CLI::App& command, const std::vector<std::string>& words) {
  if (words.empty() || !words.back().starts_with("-") || words.back().find('=') != std::string::npos) return false;
  const CLI::Option* option = find_option(&command, words.back());
  return option != nullptr && option->get_items_expected_min() > 0;
}

}  // namespace

// Searches from the command upwards, so a global option is found after a subcommand too, and a
// command's own option wins over one of the same name above it.
const CLI::Option* find_option(const CLI::App* command, const std::string& word) {
  for (; command != nullptr; command = command->get_parent()) {
    auto found = command->get_options([&](const CLI::Option* option) { return option->check_name(word); });
    if (!found.empty()) return found.front();
  }
  return nullptr;
}

const CLI::App* find_subcommand(const CLI::App& command, const std::string& word) {
  auto found = command.get_subcommands([&](const CLI::App* sub) { return sub->check_name(word); });
  return found.empty() ? nullptr : found.front();
}

const CLI::App& named_command(const CLI::App& app, const std::vector<std::string>& words) {
  const CLI::App* named = &app;
  for_each_command_word(app, words, [&](std::size_t index, const CLI::App* command) {
    const CLI::App* sub = find_subcommand(*command, words[index]);
    if (sub != nullptr) named = sub;
    return sub != nullptr;
  });
  return *named;
}

// Built from the end: "show", then "leg show", then "legctl leg show".
std::string path_of(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* above = command.get_parent(); above != nullptr; above = above->get_parent()) {
    path = above->get_name() + " " + path;
  }
  return path;
}

std::vector<std::string> with_help_expanded(const CLI::App& app, std::vector<std::string> words) {
  std::optional<std::size_t> help_word;
  for_each_command_word(app, words, [&](std::size_t index, const CLI::App*) {
    if (words[index] == kHelpCommand) help_word = index;
    // Stops after the first command word, so "help" further on is left alone.
    return false;
  });
  // `legctl help --help` is the help of help.
  if (asks_help_or_version(words)) return words;
  // "help leg show" becomes "leg show --help".
  if (help_word) {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(*help_word));
    words.emplace_back("--help");
  } else if (const CLI::App& named = named_command(app, words);
             named.get_require_subcommand_min() > 0 && !wants_value(named, words)) {
    words.emplace_back("--help");  // `legctl`, `legctl leg`: what the group holds
  }
  return words;
}

void check_command_words(const CLI::App& app, const std::vector<std::string>& words) {
  for_each_command_word(app, words, [&](std::size_t index, const CLI::App* command) {
    if (is_group(*command) && find_subcommand(*command, words[index]) == nullptr) {
      throw app::InputError(unknown_command_message(*command, words[index]));
    }
    // At a command that is no group, the walk then ends by itself if the word is no subcommand.
    return true;
  });
}

}  // namespace zkcore::cli
