// The addressing group: addressing create, list and delete. An interface
// leg's addressings say how its interface gets its address (DHCP, PPPoE,
// AutoIPv6, a static address); the nodes' legacy configuration needs one that
// is neither AutoIPv6 nor static IPv6, so an interface leg without one cannot
// be updated until one is added here.

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/record_view.h"
#include "cli/secret_input.h"
#include "cli/table.h"
#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/app/in_doubt.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/secrets.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/records/addressing.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::cli {
// The addressing commands' own names, apart from the leg commands' (a
// unity build compiles both files as one).
namespace addressing {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::platform::Addressing;

// The record type is held as a function to call, so the table can be a compile-time constant and a
// type is fetched only when kind_named or kind_fields needs it.
struct Kind {
  const char* name;
  const zkcore::platform::RecordType& (*type)();
};

// Every addressing kind, by the name addressing_type() gives it.
constexpr Kind kKinds[] = {
    {"dhcp", &zkcore::platform::DHCPAddressing::record_type},
    {"pppoe", &zkcore::platform::PPPoEAddressing::record_type},
    {"autoipv6", &zkcore::platform::AutoIPv6Addressing::record_type},
    {"static", &zkcore::platform::StaticAddressing::record_type},
};

// The KIND argument has no check of its own, so this is where an unknown kind is refused. The
// comparison is exact: "DHCP" does not match "dhcp". The loop gathers the names it passes, so the
// list is complete when no kind matched.
const zkcore::platform::RecordType& kind_named(const std::string& name) {
  std::vector<std::string> known;
  for (const Kind& kind : kKinds) {
    if (name == kind.name) return kind.type();
    known.emplace_back(kind.name);
  }
  throw app::InputError("unknown addressing kind \"" + name + "\" (known: " + zkcore::platform::join(known) + ")");
}

// "DHCP addressing 3 of leg 10".
std::string text_of(const Addressing& addressing) {
  // Dereferences the id, so the addressing must have been saved: create_addressing calls this
  // after save(), delete_addressing before remove().
  return fmt::format("{} {} of leg {}", addressing.type().verbose_name, *addressing.id, addressing.leg_id);
}

// {"id", "kind", "leg", FIELD...: the kind's own fields, "text"}.
Json addressing_document(const Addressing& addressing, bool show_secrets) {
  Json fields = app::record_fields(addressing);
  // ordered_json keeps the order of insertion, so id and kind come first whatever order
  // record_fields uses; the loop then leaves out the id it would repeat.
  Json out = {{"id", fields.at("id")}, {"kind", addressing.addressing_type()}};
  for (const auto& [name, value] : fields.items()) {
    if (name != "id") out[name] = value;
  }
  out["text"] = text_of(addressing);
  // Masking comes last, so it covers the finished document, the text included.
  return show_secrets ? out : app::mask_secrets(out);
}

void print_rows(const Json& rows) {
  if (rows.empty()) {
    std::cout << "No addressings\n";
    return;
  }
  // Kinds have different fields, so they share one column as name=value pairs separated by spaces.
  // A kind without fields leaves that cell empty.
  Table table({"id", "leg", "kind", "settings"});
  for (const Json& row : rows) {
    std::string settings;
    for (const auto& [name, value] : row.items()) {
      // These members have a column of their own, except "text", which the table leaves out.
      if (name == "id" || name == "leg" || name == "kind" || name == "text") continue;
      settings += (settings.empty() ? "" : " ") + name + "=" + cell_text(value);
    }
    table.add_row({cell_text(row.at("id")), cell_text(row.at("leg")), cell_text(row.at("kind")), settings});
  }
  table.print(std::cout);
}

void print_document(const Json& document) {
  std::cout << document.at("text").get<std::string>() << '\n';
  print_members(std::cout, document, {"text"});
}

// The interface leg with id `id`: Leg::DoesNotExist when there is no leg, a
// InputError for a leg of another type.
void require_interface_leg(zkcore::platform::Session& session, std::int64_t id) {
  std::shared_ptr<zkcore::leg::Leg> leg = app::find_leg(session, id);
  // The cast tests the object's actual type, so it relies on find_leg returning the leg as its own
  // subclass and not as a plain Leg.
  if (!dynamic_cast<const zkcore::leg::InterfaceLeg*>(leg.get())) {
    throw app::InputError(leg->str() + " is not an interface leg: only those have addressings");
  }
}

// Gives the reason why a field may not be assigned, or nothing when it may. "leg" is tested first
// so that its message points to the LEG argument, whether or not the field is editable.
std::optional<std::string> refused_in_addressing(const zkcore::platform::Field& field) {
  if (field.name == "leg") return "it is given as LEG";
  if (!field.options.editable) return "it is not editable (the system sets it)";
  return std::nullopt;
}

struct CreateArgs {
  std::int64_t leg = 0;
  std::string kind;
  std::vector<std::string> assignments;
  std::vector<std::string> secret_files;
  bool show_secrets = false;
};

void create_addressing(const GlobalOptions& options, const CreateArgs& args) {
  std::vector<std::string> arguments = args.assignments;
  // Read before the session and the transaction exist, so waiting for standard input holds neither
  // open. The secrets then join the other assignments in one list and are parsed by the same
  // rules.
  std::vector<std::string> secrets = read_secret_assignments(args.secret_files);
  arguments.insert(arguments.end(), secrets.begin(), secrets.end());
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  // The kind and the assignments are resolved before the transaction begins, so a mistake in
  // either is reported without starting one.
  const zkcore::platform::RecordType& type = kind_named(args.kind);
  app::Assignments assignments = app::parse_assignments(type, arguments, refused_in_addressing, host->clock());
  // Declared outside the transaction because they are needed after it: the id by the handler
  // below, the document by the final print.
  std::optional<std::int64_t> id;
  Json document;
  try {
    session.atomic([&] {
      // Checked in the same transaction as the save, before anything is created.
      require_interface_leg(session, args.leg);
      std::unique_ptr<zkcore::platform::Record> record = zkcore::platform::create_record(session, type);
      // Valid only because every entry of kKinds is a kind of addressing; a record type of another
      // sort in that table would make this cast undefined.
      auto& addressing = static_cast<Addressing&>(*record);
      addressing.leg_id = args.leg;
      app::assign_fields(addressing, assignments);
      // Runs once the leg and all fields are set and before save(), so it judges the whole record
      // and a refused one is not saved.
      validate(addressing, assignments);
      addressing.save();
      // Kept at once, since the commit comes after this function object returns: if its outcome is
      // unknown, the handler can still name the record.
      id = addressing.id;
      document = addressing_document(addressing, args.show_secrets);
    });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    const std::string leg = std::to_string(args.leg);
    // With id 7 and leg 3 the advice reads "addressing 7 of leg 3 exists: `legctl addressing list
    // --leg 3` shows it". Without an id the text has "?" and the JSON null. Other exceptions pass
    // through unchanged.
    throw app::InDoubtWrite(e,
                            fmt::format("If it was, addressing {} of leg {} exists: `legctl addressing list --leg {}` "
                                        "shows it",
                                        id ? std::to_string(*id) : "?", leg, leg),
                            {{"addressing", {{"id", id ? Json(*id) : Json(nullptr)}, {"leg", args.leg}}}});
  }
  // Reached only when atomic() returned normally, so a failed or doubtful commit prints no
  // addressing as created.
  options.json ? print_json(document) : print_document(document);
}

struct ListArgs {
  std::optional<std::int64_t> leg;
  bool show_secrets = false;
};

void list_addressings(const GlobalOptions& options, const ListArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  // The rows are needed as their own kinds, since addressing_document takes the kind's name and
  // fields from each object.
  zkcore::platform::Query<Addressing> query = Addressing::objects(session).select_subclasses().order_by({"id"});
  // Filters without looking the leg up, so a leg without addressings gives an empty result: an
  // empty array with --json, otherwise "No addressings".
  if (args.leg) query = query.filter("leg", *args.leg);
  Json rows = Json::array();
  for (const auto& addressing : query.all()) rows.push_back(addressing_document(*addressing, args.show_secrets));
  options.json ? print_json(rows) : print_rows(rows);
}

struct DeleteArgs {
  std::int64_t id = 0;
  std::string user;
};

void delete_addressing(const GlobalOptions& options, const DeleteArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  Json document;
  try {
    session.atomic([&] {
      std::unique_ptr<Addressing> addressing =
          Addressing::objects(session).select_subclasses().filter("pk", args.id).first();
      if (!addressing) throw Addressing::DoesNotExist("no addressing has id " + std::to_string(args.id));
      zkcore::platform::DeleteArgs delete_args;
      // Looked up before the removal and in the same transaction; without --user the delete
      // arguments keep their defaults.
      if (!args.user.empty()) delete_args.user = app::find_user(session, args.user);
      // Taken before remove(), while the record still has the id and leg that text_of reads.
      document = {{"id", args.id},
                  {"kind", addressing->addressing_type()},
                  {"leg", addressing->leg_id},
                  {"text", text_of(*addressing)},
                  {"deleted", true}};
      addressing->remove(std::move(delete_args));
    });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    const std::string id = std::to_string(args.id);
    // The advice is the reverse of the one for create: here an addressing that is still listed
    // means the delete did not happen.
    throw app::InDoubtWrite(e,
                            "If it was, addressing " + id +
                                " is deleted: `legctl addressing list` still lists it if it "
                                "is not",
                            {{"addressing", {{"id", args.id}}}});
  }
  if (options.json) {
    print_json(document);
  } else {
    std::cout << "Deleted " << document.at("text").get<std::string>() << '\n';
  }
}

// Read from the record types, so the help of `create` follows their fields. Each line brings its
// own leading newline and so can be appended straight after the colon.
std::string kind_fields() {
  std::string out;
  for (const Kind& kind : kKinds) {
    std::vector<std::string> names;
    for (const zkcore::platform::Field& field : kind.type().fields) names.push_back(field.name);
    out += fmt::format("\n  {}: {}", kind.name, names.empty() ? "no fields" : zkcore::platform::join(names));
  }
  return out;
}

void add_create(CLI::App& group, const GlobalOptions& options) {
  // CLI11 writes into these members during the parse, long after this function has returned, so
  // the callback's copy of the pointer keeps them alive. `options` is captured by reference and
  // must itself outlive the parse.
  auto args = std::make_shared<CreateArgs>();
  CLI::App* sub = add_command(
      group, "create", "Add an addressing to an interface leg and show it",
      "The addressing is validated as a whole and saved in one transaction. The fields of each kind:" + kind_fields() +
          "\nA static ip is an address with its prefix length (192.0.2.10/24). The PPPoE password is a secret: "
          "give it with --secret-file password=PATH (or - for standard input), never as password=VALUE, which "
          "every user of the machine can read (ps).",
      "printf 'pass\\n' | legctl addressing create 3 pppoe username=customer --secret-file password=-");
  // The check only tests that the text is a whole number; require_interface_leg later decides
  // whether it names an interface leg.
  sub->add_option("LEG", args->leg, "The interface leg's id")
      ->required()
      ->check(record_id("zkcore.InterfaceLeg", "an interface leg id"));
  sub->add_option("KIND", args->kind, "dhcp, pppoe, autoipv6 or static")->required();
  sub->add_option("FIELD=VALUE", args->assignments, "Fields of the kind, read by the field's kind");
  // A vector option would otherwise take the words after it as well: in `--secret-file password=-
  // 3 pppoe` it would swallow LEG and KIND. Limited to one value each time, it is repeated for
  // more.
  sub->add_option("--secret-file", args->secret_files,
                  "Read the secret field FIELD (password) from the file PATH, or from standard input for -, "
                  "without its final line ending. Repeatable")
      ->type_name("FIELD=PATH")
      ->allow_extra_args(false);
  sub->add_flag("--show-secrets", args->show_secrets, "Show the password instead of " + std::string(app::kMask));
  sub->callback([&options, args] { create_addressing(options, *args); });
}

void add_list(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<ListArgs>();
  CLI::App* sub = add_command(group, "list", "List addressings with their settings",
                              "One row per addressing, in id order, with its kind's fields (the password masked); "
                              "--json gives a list of {id, kind, leg, FIELD..., text}.",
                              "legctl addressing list --leg 3");
  // Labelled as any leg, not only an interface leg as for `create`; the label tells completion
  // which ids to offer and does not restrict the value.
  sub->add_option("--leg", args->leg, "Only the addressings of this leg (id)")
      ->check(record_id("zkcore.Leg", "a leg id"));
  sub->add_flag("--show-secrets", args->show_secrets, "Show passwords instead of " + std::string(app::kMask));
  sub->callback([&options, args] { list_addressings(options, *args); });
}

void add_delete(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<DeleteArgs>();
  CLI::App* sub = add_command(group, "delete", "Delete an addressing",
                              "The addressing goes whole, on behalf of the user named by --user.",
                              "legctl addressing delete 4 --user admin");
  sub->add_option("ID", args->id, "The addressing's id")
      ->required()
      ->check(record_id("zkcore.Addressing", "an addressing id"));
  sub->add_option("--user", args->user, "The acting user's name (a stored user)");
  sub->callback([&options, args] { delete_addressing(options, *args); });
}

}  // namespace
}  // namespace addressing

void add_addressing_commands(CLI::App& app, const GlobalOptions& options) {
  CLI::App* group = add_command(app, "addressing", "Add, list and delete the addressings of interface legs", "",
                                "legctl addressing create 3 static ip=192.0.2.10/24 gateway=192.0.2.1");
  // Besides making CLI11 demand a subcommand, this lets with_help_expanded turn a bare `legctl
  // addressing` into its help.
  group->require_subcommand(1);
  addressing::add_create(*group, options);
  addressing::add_list(*group, options);
  addressing::add_delete(*group, options);
}

}  // namespace zkcore::cli
