/*
 * Replays the words of a command line against the CLI11 command tree without parsing it, and
 * prints what may come next. walk() reduces the words to the command reached, an option still
 * waiting for its value, the arguments so far and the options that choose a store.
 * print_completions() then gathers names and values in one Candidates list and prints it at the
 * end. Values come from add_domain(), which asks a Store built only once an option or argument
 * with a known domain turns up, so completing plain command names opens none.
 */
#include "cli/completion.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/argument_checks.h"
#include "cli/command_words.h"
#include "cli/options.h"
#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/app/leg_edits.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/modules.h"
#include "zkcore_leg/app/status_report.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::cli {
namespace {

using Kind = ArgumentDomain::Kind;
using zkcore::platform::RecordType;

// How long completion waits on the store: a shell waits on it.
constexpr std::int64_t kStoreWaitMs = 2000;

// The command the words name, the option still waiting for its value, the
// command's arguments given so far, and the global options among the words.
struct Walk {
  // Points into the caller's command tree, which must outlive the walk.
  const CLI::App* command;
  const CLI::Option* wanting = nullptr;
  // Positions match the command's positionals, because walk() descends into no further subcommand
  // once this holds a word.
  std::vector<std::string> arguments;
  GlobalOptions options;
};

// A value given to another option is consumed but dropped: of the words, these two alone reach the
// options that Store loads its configuration from.
void take_global_value(GlobalOptions& options, const CLI::Option& option, const std::string& value) {
  if (option.check_lname("db")) options.db = value;
  if (option.check_lname("config")) options.config = value;
}

// For example, "--db x leg update 7" leaves --db waiting, takes x as its value, descends through
// leg to update and keeps 7 as the first argument.
Walk walk(const CLI::App& app, std::span<const char* const> words) {
  Walk out{.command = &app, .wanting = nullptr, .arguments = {}, .options = {}};
  for (const std::string word : words) {
    // Tested before anything else, so a value that starts with a dash or is spelled like a
    // subcommand still goes to its option.
    if (out.wanting != nullptr) {
      take_global_value(out.options, *out.wanting, word);
      // An option takes one following word here; the word after that is read afresh.
      out.wanting = nullptr;
    } else if (word.starts_with("-") && word.size() > 1) {
      // Without an equals sign the position is npos and substr() returns the whole word, so one
      // lookup serves both "--db" and "--db=x". A lone "-" does not come here and counts as an
      // argument.
      const std::size_t equals = word.find('=');
      const CLI::Option* option = find_option(out.command, word.substr(0, equals));
      // A flag or an unknown option claims no further word, so the next one is read as a
      // subcommand or an argument.
      if (option == nullptr || option->get_items_expected_min() == 0) continue;
      if (equals == std::string::npos) {
        out.wanting = option;
      } else {
        take_global_value(out.options, *option, word.substr(equals + 1));
      }
    } else if (const CLI::App* sub = out.arguments.empty() ? find_subcommand(*out.command, word) : nullptr) {
      out.command = sub;
    } else {
      // Also takes a word that matches a subcommand's name when an argument came before it.
      out.arguments.push_back(word);
    }
  }
  return out;
}

// The end check refuses trailing text: "12x" parses as 12 but stops at the x, so the result is
// empty. Empty text and numbers beyond 64 bits fail through the error code.
std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The store the words name, opened on first use; a store that cannot be read
// answers nothing. Its registry holds the record types either way.
class Store {
 public:
  // Whichever branch runs, host_ is set afterwards, and registry() relies on that.
  explicit Store(const GlobalOptions& options) {
    try {
      zkcore::platform::Configuration configuration = load_configuration(options);
      for (const char* bound : {"STORE_CONNECT_TIMEOUT_MS", "STORE_STATEMENT_TIMEOUT_MS", "LOCK_TIMEOUT_MS"}) {
        configuration.set(bound, kStoreWaitMs);
      }
      configuration.set("LOG_LEVEL", std::string("error"));
      host_ = zkcore::platform::Host::from_configuration(std::move(configuration));
      host_->bound_by_one_deadline();
    } catch (const std::exception&) {
      // The record types alone: a host on a store that is never opened.
      host_ = std::make_unique<zkcore::platform::Host>(zkcore::platform::HostOptions{.store_url = "sqlite::memory:"},
                                                       zkcore::platform::Configuration::parse("", "completion"));
      readable_ = false;
    }
    app::install_modules(*host_);
  }

  const zkcore::platform::Registry& registry() const { return host_->registry(); }

  // The ids of the records of `type`, in id order.
  std::vector<std::string> ids(const RecordType& type) {
    // Filled from inside the callback: if reading throws part-way, the ids appended so far are
    // still returned.
    std::vector<std::string> out;
    read([&](zkcore::platform::Session& session) {
      for (const zkcore::platform::Value& id :
           zkcore::platform::QuerySet(session, type).order_by({"id"}).values_list("pk")) {
        out.push_back(std::to_string(zkcore::platform::as_int(id)));
      }
    });
    return out;
  }

  // The leg of id `id` as its most specific record, or null.
  std::shared_ptr<zkcore::leg::Leg> leg(const std::string& id) {
    std::shared_ptr<zkcore::leg::Leg> out;
    std::optional<std::int64_t> number = whole_number(id);
    // Text that is not a whole number gives null without touching the store.
    if (number) read([&](zkcore::platform::Session& session) { out = app::find_leg(session, *number); });
    return out;
  }

 private:
  template <class Read>
  void read(Read&& reading) {
    if (!readable_) return;
    try {
      // The session is opened by the first read and reused by later ones; a failure to open it is
      // caught below like a failed query.
      if (!session_) session_.emplace(*host_);
      reading(*session_);
    } catch (const std::exception&) {
      readable_ = false;  // quietly nothing, now and for the rest of this run
    }
  }

  std::unique_ptr<zkcore::platform::Host> host_;
  // Declared after host_ so that it is destroyed first, since it is built on that host.
  std::optional<zkcore::platform::Session> session_;
  bool readable_ = true;
};

// Keeps words in the order they were first added, which is the order they are printed in. A name
// found on both a command and its parent, such as a help option, appears once.
class Candidates {
 public:
  void add(std::string word) {
    if (std::find(words_.begin(), words_.end(), word) == words_.end()) words_.push_back(std::move(word));
  }
  void add_all(const std::vector<std::string>& words) {
    for (const std::string& word : words) add(word);
  }
  void print(std::ostream& out) const {
    for (const std::string& word : words_) out << word << '\n';
  }

 private:
  std::vector<std::string> words_;
};

// FIELD= for each field of `type` that `refusal` lets be set, and FIELD=VALUE
// for the values known of it.
void add_fields(Candidates& out, const RecordType& type, const app::Refusal& refusal, Store& store) {
  for (const zkcore::platform::Field* field : type.all_fields()) {
    // A refusal that holds a value is the reason the field may not be set; an empty one lets it
    // through.
    if (refusal(*field)) continue;
    const std::string assigned = field->name + "=";
    out.add(assigned);
    // A field f with choices a and b yields f=, f=a and f=b.
    for (const zkcore::platform::Choice& choice : field->options.choices) out.add(assigned + std::string(choice.value));
    if (field->kind == zkcore::platform::FieldKind::boolean ||
        field->kind == zkcore::platform::FieldKind::nullable_boolean) {
      out.add(assigned + "true");
      out.add(assigned + "false");
    }
    if (field->kind == zkcore::platform::FieldKind::reference) {
      // The target is looked up with the type that owns the field, which for an inherited field is
      // not `type` itself.
      for (const std::string& id : store.ids(store.registry().target_of(type.owner_of(*field), *field))) {
        out.add(assigned + id);
      }
    }
  }
}

// The argument at `index` of the arguments `given`.
const std::string* argument(const std::vector<std::string>& given, std::size_t index) {
  return index < given.size() ? &given[index] : nullptr;
}

// `given` holds the command's positional words before the one being completed, even when the
// domain belongs to an option. The field kinds need an earlier argument from it and offer nothing
// while that is absent.
void add_domain(Candidates& out, const ArgumentDomain& domain, const std::vector<std::string>& given, Store& store) {
  switch (domain.kind) {
    case Kind::record_ids:
      if (const RecordType* type = store.registry().find(domain.records)) out.add_all(store.ids(*type));
      return;
    case Kind::choices:
      out.add_all(domain.choices);
      return;
    case Kind::leg_types:
      out.add_all(app::leg_type_texts(store.registry()));
      return;
    case Kind::reporters:
      out.add("bonder");
      out.add("aggregator");
      if (const RecordType* nodes = store.registry().find("zknode.Node")) out.add_all(store.ids(*nodes));
      return;
    case Kind::creation:
      if (const std::string* type = argument(given, 0)) {
        try {
          add_fields(out, app::leg_type_named(store.registry(), *type), app::refused_at_creation, store);
        } catch (const std::exception&) {
          // not a leg type: nothing to offer
        }
      }
      return;
    case Kind::update:
      if (const std::string* id = argument(given, 0)) {
        // The fields depend on the leg's own type, so the record has to be read; an id with no leg
        // offers nothing.
        if (auto leg = store.leg(*id)) add_fields(out, leg->type(), app::refused_at_update, store);
      }
      return;
    case Kind::report:
      // Here the leg's id is the second argument, and the fields are those of its status record
      // rather than of the leg.
      if (const std::string* id = argument(given, 1)) {
        if (auto leg = store.leg(*id)) add_fields(out, leg->status_class(), app::refused_in_report, store);
      }
      return;
  }
}

// The positional argument that the next word of `command` fills, after
// `given` of them: the last one takes every word after it when it takes
// several.
const CLI::Option* next_positional(const CLI::App& command, std::size_t given) {
  // With two positionals, 0 given selects the first and 1 selects the second; 2 or more select the
  // second again if it takes several words, and otherwise nothing.
  std::vector<const CLI::Option*> positionals =
      command.get_options([](const CLI::Option* option) { return option->get_positional(); });
  if (given < positionals.size()) return positionals[given];
  if (!positionals.empty() && positionals.back()->get_items_expected_max() > 1) return positionals.back();
  return nullptr;
}

}  // namespace

void print_subcommands(const CLI::App& app, std::span<const char* const> words, std::ostream& out) {
  const Walk walked = walk(app, words);
  // CLI11 treats an empty group as hidden, so such subcommands are left out here as they are from
  // help.
  for (const CLI::App* sub :
       walked.command->get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); })) {
    out << sub->get_name() << '\n';
  }
}

void print_completions(const CLI::App& app, std::span<const char* const> words, std::ostream& out) {
  const Walk walked = walk(app, words);
  Candidates candidates;
  std::optional<Store> store;
  // Shared by option values and positionals. A null option or one without a known domain returns
  // before the store is created.
  auto offer = [&](const CLI::Option* option) {
    if (option == nullptr) return;
    std::optional<ArgumentDomain> domain = domain_of(*option);
    if (!domain) return;
    if (!store) store.emplace(walked.options);
    add_domain(candidates, *domain, walked.arguments, *store);
  };
  // While an option waits for its value, no subcommand or other option can come next, so only its
  // values are printed.
  if (walked.wanting != nullptr) {
    offer(walked.wanting);
    candidates.print(out);
    return;
  }
  const CLI::App* command = walked.command;
  for (const CLI::App* sub : command->get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); })) {
    candidates.add(sub->get_name());
  }
  offer(next_positional(*command, walked.arguments.size()));
  // Climbs from the command to the root, so the nearest options are listed first.
  for (const CLI::App* level = command; level != nullptr; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      // CLI11 keeps names without their dashes, so they are put back here.
      for (const std::string& name : option->get_lnames()) candidates.add("--" + name);
      for (const std::string& name : option->get_snames()) candidates.add("-" + name);
    }
  }
  candidates.print(out);
}

}  // namespace zkcore::cli
