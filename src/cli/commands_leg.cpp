// The leg group: leg create, update, delete, show, list, explain and config.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/explanation_text.h"
#include "cli/field_help.h"
#include "cli/leg_view.h"
#include "cli/output.h"
#include "cli/record_view.h"
#include "cli/secret_input.h"
#include "zkcore_leg/app/explanation.h"
#include "zkcore_leg/app/in_doubt.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/leg_save.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/secrets.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;

// Reads the leg and prints it in the chosen form. The temporary pointer from find_leg keeps the
// leg alive until the end of the statement, by which time the document has been built. Secrets are
// handled while the document is made, so both output forms get the same treatment.
void show_leg(zkcore::platform::Session& session, std::int64_t id, const GlobalOptions& options, bool show_secrets) {
  Json document = app::leg_document(*app::find_leg(session, id), show_secrets);
  options.json ? print_json(document) : print_leg_document(std::cout, document);
}

// A committed save shown: its warnings, then the leg read back or, when it
// could not be, what is known of it.
void show_saved_leg(const app::SavedLeg& saved, const GlobalOptions& options) {
  // The two warnings are independent, and a save can give both. They are reported before the leg
  // itself, and each carries the summary, which is there even when the leg was not read back.
  if (saved.after_commit_warning) {
    report_warning("after_commit", *saved.after_commit_warning, {{"leg", saved.summary}}, options.json);
  }
  if (saved.read_back_warning) {
    report_warning("not_read_back", *saved.read_back_warning, {{"leg", saved.summary}}, options.json);
  }
  // JSON output prints the document whether or not the leg was read back. Only the text form needs
  // the distinction, since the leg layout is used just for a leg that was read back.
  if (options.json) {
    print_json(saved.document);
  } else if (saved.leg) {
    print_leg_document(std::cout, saved.document);
  } else {
    print_members(std::cout, saved.document, {});
  }
}

// The parsed arguments of both create and update. Only create fills type and only update fills id;
// the other member keeps its default and is not read.
struct ChangeArgs {
  std::string type;
  std::int64_t id = 0;
  std::vector<std::string> assignments;
  std::vector<std::string> secret_files;
  bool show_secrets = false;
};

// The leg saved in a transaction whose commit has an unknown outcome: its id
// is known from the INSERT, and a leg of that id exists exactly when the
// transaction was committed.
app::InDoubtWrite created_in_doubt(const zkcore::platform::CommitInDoubt& cause, const Json& leg) {
  // The id is taken with at(), so a summary without one throws instead of giving a message about
  // no leg. For id 7, bond 2 and tunnel port 5001 the message reads "If it was, leg 7 (bond 2,
  // tunnel port 5001) exists", followed by the command that checks it.
  std::string id = leg.at("id").dump();
  return app::InDoubtWrite(cause,
                           "If it was, leg " + id + " (bond " + leg.at("bond").dump() + ", tunnel port " +
                               leg.at("tunnel_port").dump() + ") exists: `legctl leg show " + id +
                               "` finds it; if it finds no leg, nothing was stored",
                           {{"leg", leg}});
}

// `outcome`: what is true of the leg if the transaction was committed.
app::InDoubtWrite changed_in_doubt(const zkcore::platform::CommitInDoubt& cause, std::int64_t id,
                                   const std::string& outcome, const std::string& check) {
  // The arguments outcome and check are fragments of one sentence, so their wording has to fit it.
  // For id 3, delete_leg gets "If it was, leg 3 is deleted: `legctl leg show 3` still finds it if
  // it is not".
  std::string leg = std::to_string(id);
  return app::InDoubtWrite(cause, "If it was, leg " + leg + " " + outcome + ": `legctl leg show " + leg + "` " + check,
                           {{"leg", {{"id", id}}}});
}

// What an interface leg without a usable addressing lacks, and how to add it.
std::string addressing_advice(std::int64_t id) {
  // Shared by the error of a refused command and the warning after a save, so both give the same
  // advice. The id is put into the suggested command, as in `legctl addressing create 3 dhcp`,
  // ready to be copied.
  std::string leg = std::to_string(id);
  return "Its legacy (version 1) configuration needs a DHCP, PPPoE or static IPv4 addressing (AutoIPv6 and static "
         "IPv6 ones do not serve): add one with `legctl addressing create " +
         leg + " dhcp` (or pppoe, static).";
}

// An interface leg that the nodes' legacy configuration cannot describe, with
// what it lacks and how to add it.
zkcore::platform::InvalidAddressingException missing_addressing(
    const zkcore::platform::InvalidAddressingException& cause, std::int64_t id) {
  // Throws the same exception type it was given, so handlers that choose by type still match; only
  // the message grows, with the leg in front and the advice behind.
  return zkcore::platform::InvalidAddressingException("leg " + std::to_string(id) + ": " + cause.what() + " " +
                                                      addressing_advice(id));
}

// The warning for a leg just saved that its nodes' legacy configuration
// cannot describe yet (an interface leg gets its addressing after it is
// created): until it has one, it cannot be updated.
std::optional<std::string> unconfigured_warning(const Leg& leg) {
  // The document is built only to see whether that works, and the result is dropped. Just the
  // addressing exception becomes a warning; any other exception leaves this function.
  try {
    leg.get_config_dict_v1();
    return std::nullopt;
  } catch (const zkcore::platform::InvalidAddressingException&) {
    return "leg " + std::to_string(*leg.id) + " has no addressing yet, and cannot be updated until it has one. " +
           addressing_advice(*leg.id);
  }
}

// The FIELD=VALUE arguments, then those of the secrets read by --secret-file.
std::vector<std::string> assignment_arguments(const ChangeArgs& args) {
  // Secrets end up in the same list and the same FIELD=VALUE form as the other fields, so the code
  // that follows needs no separate path for them. Without --secret-file the result is just the
  // typed assignments.
  std::vector<std::string> out = args.assignments;
  std::vector<std::string> secrets = read_secret_assignments(args.secret_files);
  out.insert(out.end(), secrets.begin(), secrets.end());
  return out;
}

// Saves a new leg and shows it. The field values, including secrets from files or standard input,
// are read before the host is opened, so an unreadable secret file ends the command before a
// session exists.
void create_leg(const GlobalOptions& options, const ChangeArgs& args) {
  app::FieldValues values = app::FieldValues::texts(assignment_arguments(args));
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  try {
    app::SavedLeg saved = app::create_leg(session, args.type, values, args.show_secrets);
    // The check needs the leg as an object, so it is skipped when the leg could not be read back.
    // By now the leg is stored, which is why a missing addressing is a warning here and not an
    // error as in update_leg.
    if (std::optional<std::string> warning = saved.leg ? unconfigured_warning(*saved.leg) : std::nullopt) {
      report_warning("no_addressing", *warning, {{"leg", saved.summary}}, options.json);
    }
    show_saved_leg(saved, options);
  } catch (const app::LegSaveInDoubt& e) {
    // The exception carries the summary of the leg, since args holds no id for a leg that is being
    // created. Rethrowing it as an in-doubt write tells the user how to find out whether the leg
    // exists.
    throw created_in_doubt(e, e.leg());
  }
}

// Follows the order of create_leg, but here a leg without a usable addressing is an error: the
// exception is rethrown with the id and the advice. There is no addressing warning after the save.
void update_leg(const GlobalOptions& options, const ChangeArgs& args) {
  app::FieldValues values = app::FieldValues::texts(assignment_arguments(args));
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  try {
    show_saved_leg(app::update_leg(session, args.id, values, args.show_secrets), options);
  } catch (const zkcore::platform::InvalidAddressingException& e) {
    throw missing_addressing(e, args.id);
  } catch (const app::LegSaveInDoubt& e) {
    throw changed_in_doubt(e, args.id, "has the new values", "shows the leg as it is stored");
  }
}

struct DeleteArgs {
  std::int64_t id = 0;
  std::string user;
};

// Deletes the leg in one transaction. Finding the leg, finding the user and removing the leg all
// happen inside it, so an unknown user name stops the command before anything is removed.
void delete_leg(const GlobalOptions& options, const DeleteArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  // Declared outside the lambda because the confirmation is printed after the commit, when the leg
  // can no longer be looked up.
  std::string text;
  try {
    session.atomic([&] {
      std::shared_ptr<Leg> leg = app::find_leg(session, args.id);
      zkcore::platform::DeleteArgs delete_args;
      // Without --user the field keeps its default and no user is looked up.
      if (!args.user.empty()) delete_args.user = app::find_user(session, args.user);
      // The text is taken before remove(), while the leg still exists.
      text = leg->str();
      leg->remove(std::move(delete_args));
    });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    // The outcome of the commit is unknown here, so the code below that reports the deletion must
    // not be reached; this throw makes sure of that.
    throw changed_in_doubt(e, args.id, "is deleted", "still finds it if it is not");
  }
  if (options.json) {
    print_json({{"id", args.id}, {"text", text}, {"deleted", true}});
  } else {
    std::cout << "Deleted " << text << '\n';
  }
}

struct ShowArgs {
  std::int64_t id = 0;
  bool show_secrets = false;
};

void show(const GlobalOptions& options, const ShowArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  show_leg(session, args.id, options, args.show_secrets);
}

void explain(const GlobalOptions& options, std::int64_t id) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  // The host's clock is passed along because the explanation tells how old each report is, and
  // that depends on the present time.
  Json explanation = app::explain_leg(*app::find_leg(session, id), host->clock());
  options.json ? print_json(explanation) : print_explanation(std::cout, explanation);
}

// The default version must agree with the default text shown for --format in add_config.
struct ConfigArgs {
  std::int64_t id = 0;
  int version = 2;
  bool diff = false;
  bool show_secrets = false;
};

// Picks one of four documents by version and diff. Any version other than 1 means 2 here; the
// validator in add_config admits no other values.
Json configuration_of(const Leg& leg, const ConfigArgs& args) {
  if (!args.diff) return args.version == 1 ? leg.get_config_dict_v1() : leg.get_config_dict_v2();
  try {
    return args.version == 1 ? leg.get_config_changes_v1() : leg.get_config_changes_v2();
  } catch (const zkcore::platform::InvalidConfigurationException& e) {
    // A failed diff does not fall back to the whole document, because a reader could take that for
    // a change set. The error keeps its type and says what the node must do, with the original
    // reason in brackets.
    throw zkcore::platform::InvalidConfigurationException(
        std::string("no change set: the node must take the whole document (") + e.what() + ")");
  }
}

void config(const GlobalOptions& options, const ConfigArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  Json document;
  try {
    document = configuration_of(*app::find_leg(session, args.id), args);
  } catch (const zkcore::platform::InvalidAddressingException& e) {
    throw missing_addressing(e, args.id);
  }
  // Masking is the last step, so it covers whole documents and change sets alike, in both
  // versions.
  print_json(args.show_secrets ? document : app::mask_secrets(document));
}

// The parser writes through this reference later, during parsing, so id must live beyond this
// call. Callers pass a member of an object held by a shared pointer, which the command's callback
// keeps alive.
void add_id(CLI::App& sub, std::int64_t& id) {
  sub.add_option("ID", id, "The leg's id")->required()->check(record_id("zkcore.Leg", "a leg id"));
}

void add_show_secrets(CLI::App& sub, bool& flag) {
  sub.add_flag("--show-secrets", flag, "Show PINs and passwords instead of " + std::string(app::kMask));
}

constexpr const char* kAssignmentHelp =
    "Fields to set. A value is read by the field's kind: true/false, numbers, ids for references, "
    "ISO-8601 times or \"now\", lists as a,b; an empty value is no value where the field allows it. "
    "Every user of the machine can read these arguments (ps): give secrets with --secret-file";

// Turning extra arguments off limits each --secret-file to one value. In `--secret-file
// sim_pin=pin.txt note=x`, note=x is then left for the FIELD=VALUE arguments; otherwise the
// option, which fills a vector, would take it too.
void add_secret_file(CLI::App& sub, std::vector<std::string>& files) {
  sub.add_option("--secret-file", files,
                 "Read the secret field FIELD (sim_pin) from the file PATH, or from standard input for -, without "
                 "its final line ending; unlike FIELD=VALUE, this keeps it out of the process list. Repeatable")
      ->type_name("FIELD=PATH")
      ->allow_extra_args(false);
}

void add_create(CLI::App& group, const GlobalOptions& options) {
  // The arguments are shared because this function returns before the command line is parsed. The
  // callback's copy of the pointer keeps them alive until the command runs; the other commands of
  // this group do the same.
  auto args = std::make_shared<ChangeArgs>();
  CLI::App* sub = add_command(
      group, "create", "Create a leg and show it",
      "The leg takes the defaults of a new leg and the given fields, is validated as a whole and saved in one "
      "transaction, with a tunnel port of its own. The bond is given here and cannot be changed afterwards.",
      "legctl leg create mobilebroadbandleg bond=1 provider=1 access_modes=4g,5g note=\"roof antenna\"");
  sub->add_option("TYPE", args->type,
                  "The leg type: interfaceleg or mobilebroadbandleg (leg create TYPE --help lists its fields)")
      ->required()
      ->check(mark(ArgumentDomain::Kind::leg_types));
  sub->add_option("FIELD=VALUE", args->assignments, kAssignmentHelp)->check(mark(ArgumentDomain::Kind::creation));
  add_secret_file(*sub, args->secret_files);
  add_show_secrets(*sub, args->show_secrets);
  // The footer is a function so that it runs when help is printed, by which time TYPE may have
  // been parsed. With a type it lists that type's fields; without one it is empty.
  sub->footer([args] { return args->type.empty() ? std::string() : leg_type_help(args->type); });
  sub->callback([&options, args] { create_leg(options, *args); });
}

void add_update(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<ChangeArgs>();
  CLI::App* sub = add_command(group, "update", "Change fields of a leg and show it",
                              "The leg is validated as a whole and saved in one transaction; the nodes' "
                              "configuration change is recorded.",
                              "legctl leg update 3 link_mode=active note=\"spare line\"");
  add_id(*sub, args->id);
  // The assignments are marked for update, not creation as in add_create, so the two commands can
  // be checked against different sets of fields.
  sub->add_option("FIELD=VALUE", args->assignments, kAssignmentHelp)->check(mark(ArgumentDomain::Kind::update));
  add_secret_file(*sub, args->secret_files);
  add_show_secrets(*sub, args->show_secrets);
  sub->callback([&options, args] { update_leg(options, *args); });
}

void add_delete(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<DeleteArgs>();
  CLI::App* sub = add_command(group, "delete", "Delete a leg",
                              "The leg goes with its status reports (and an interface leg with its addressings), on "
                              "behalf of the user named by --user.",
                              "legctl leg delete 3 --user admin");
  add_id(*sub, args->id);
  sub->add_option("--user", args->user, "The acting user's name (a stored user)");
  sub->callback([&options, args] { delete_leg(options, *args); });
}

void add_show(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<ShowArgs>();
  CLI::App* sub = add_command(group, "show", "Show a leg with its live state",
                              "Every field, the text form and type, the live state (enabled, up, in bond, overall, "
                              "speed and encryption state, tunnel bypass) and each node's report.",
                              "legctl leg show 3 --json");
  add_id(*sub, args->id);
  add_show_secrets(*sub, args->show_secrets);
  sub->callback([&options, args] { show(options, *args); });
}

void add_explain(CLI::App& group, const GlobalOptions& options) {
  // One number needs no argument struct, but it still has to outlive this function, hence the
  // shared pointer.
  auto id = std::make_shared<std::int64_t>(0);
  CLI::App* sub = add_command(group, "explain", "Explain why a leg is in its overall and speed state",
                              "The rule that decided each state, what the speed rule compared, and the values of "
                              "both nodes' reports the rules read, with how old each is.",
                              "legctl leg explain 3");
  add_id(*sub, *id);
  sub->callback([&options, id] { explain(options, *id); });
}

void add_config(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<ConfigArgs>();
  CLI::App* sub = add_command(group, "config", "Print a leg's node configuration document",
                              "The document as JSON, keys in document order; with --diff only the keys that changed "
                              "since the configuration was last recorded as sent (the whole document when none is).",
                              "legctl leg config 3 --format 1 --diff");
  add_id(*sub, args->id);
  const CLI::Validator format = one_of("a document format", {"1", "2"});
  CLI::Option* format_option =
      sub->add_option("--format", args->version, "Document format: 1 (legacy) or 2")->check(format)->default_str("2");
  // The older spelling: within leg config it always takes a value, so it
  // never reads as legctl's own --version.
  sub->add_option("--version", args->version, "The older spelling of --format")
      ->check(format)
      ->group("Older spellings")
      ->excludes(format_option);
  sub->add_flag("--diff", args->diff, "Only the keys whose values changed, with their new values");
  add_show_secrets(*sub, args->show_secrets);
  sub->callback([&options, args] { config(options, *args); });
}

}  // namespace

void add_leg_commands(CLI::App& app, const GlobalOptions& options) {
  CLI::App* group = add_command(app, "leg", "Create, change, delete and inspect legs", "", "legctl leg list");
  // Exactly one subcommand is needed, so `legctl leg` alone is a usage error.
  group->require_subcommand(1);
  // Help lists the subcommands in the order in which they are added, so moving a call here also
  // moves its entry in `legctl leg --help`.
  add_create(*group, options);
  add_update(*group, options);
  add_delete(*group, options);
  add_show(*group, options);
  add_leg_list_commands(*group, options);
  add_explain(*group, options);
  add_config(*group, options);
  add_leg_history_commands(*group, options);
  add_leg_action_commands(*group, options);
}

}  // namespace zkcore::cli
