#include "cli/completion.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/command_words.h"

namespace zkcore::cli {
namespace {

void add_candidate(std::vector<std::string>& candidates, std::string word) {
  if (std::find(candidates.begin(), candidates.end(), word) == candidates.end()) candidates.push_back(std::move(word));
}

}  // namespace

void print_completions(const CLI::App& app, std::span<const char* const> words, std::ostream& out) {
  const CLI::App* command = &app;
  bool value_expected = false;
  for (const std::string word : words) {
    if (value_expected) {
      value_expected = false;
    } else if (word.starts_with("-")) {
      const CLI::Option* option = word.find('=') == std::string::npos ? find_option(command, word) : nullptr;
      value_expected = option != nullptr && option->get_items_expected_min() > 0;
    } else if (const CLI::App* sub = find_subcommand(*command, word)) {
      command = sub;
    }
  }
  if (value_expected) return;

  std::vector<std::string> candidates;
  for (const CLI::App* sub : command->get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); })) {
    add_candidate(candidates, sub->get_name());
  }
  for (const CLI::App* level = command; level != nullptr; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      for (const std::string& name : option->get_lnames()) add_candidate(candidates, "--" + name);
      for (const std::string& name : option->get_snames()) add_candidate(candidates, "-" + name);
    }
  }
  for (const std::string& candidate : candidates) out << candidate << '\n';
}

}  // namespace zkcore::cli
