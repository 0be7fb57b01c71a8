// status report: a node's report about a leg, entered from a script or a test
// the way the server's report handling stores it.

#include <fmt/format.h>

#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/field_help.h"
#include "cli/output.h"
#include "cli/record_view.h"
#include "zkcore_leg/app/in_doubt.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/status_report.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// The arguments as typed. The reporter stays text because "bonder" and "aggregator" can only be
// resolved once the leg is loaded, and the assignments are handed to store_report unparsed.
struct ReportArgs {
  std::string reporter;
  std::int64_t leg = 0;
  std::vector<std::string> assignments;
};

// The node named by REPORTER: "bonder" or "aggregator" (the leg's bond's
// bonder or current aggregator), or a node's id.
std::int64_t reporter_id(zkcore::platform::Session& session, const Leg& leg, const std::string& reporter) {
  // The two words are matched exactly, so "Bonder" falls through to the number below and is
  // refused there.
  if (reporter == "bonder" || reporter == "aggregator") {
    const zkcore::platform::Bond& bond = leg.bond.get(session);
    // The id is empty when the bond has no such node; that is reported as an input error naming
    // the bond.
    auto node = reporter == "bonder" ? bond.bonder.id() : bond.current_aggregator.id();
    if (!node)
      throw app::InputError(bond.str() + " has no " + (reporter == "bonder" ? "bonder" : "current aggregator"));
    return *node;
  }
  std::int64_t id = 0;
  // Both the error and the end position matter: "12a" parses as 12 but stops at the "a", and is
  // refused. An empty text, a leading space or plus sign and a number too large for 64 bits are
  // refused as well.
  auto [end, error] = std::from_chars(reporter.data(), reporter.data() + reporter.size(), id);
  if (error != std::errc() || end != reporter.data() + reporter.size()) {
    throw app::InputError("REPORTER \"" + reporter + "\" is not a node id, \"bonder\" or \"aggregator\"");
  }
  // Only the form has been checked here; the node itself is not looked up.
  return id;
}

// The known values of each reported field with choices, one line each:
// "state: "unknown", "down", ...".
std::string known_values() {
  // Built from the record type's own field definitions, so the help follows a change of the
  // choices by itself.
  std::string out;
  for (const zkcore::platform::Field* field : LegStatus::record_type().all_fields()) {
    if (field->options.choices.empty()) continue;
    std::vector<std::string> values;
    // The quotes keep an empty value visible in the list.
    for (const zkcore::platform::Choice& choice : field->options.choices)
      values.push_back(fmt::format("\"{}\"", choice.value));
    // Each line starts with its newline, because the help text it is appended to ends in a colon.
    out += "\n  " + field->name + ": " + zkcore::platform::join(values);
  }
  return out;
}

// Called inside the transaction, on the record that store_report returned, so it shows the values
// as stored and not as typed.
Json report_document(const LegStatus& report) {
  Json out = app::record_fields(report);
  out["text"] = report.str();
  return out;
}

void print_report(const Json& document) {
  std::cout << document.at("text").get<std::string>() << '\n';
  print_members(std::cout, document, {"text"});
}

// Looking up the leg, resolving the reporter and storing the report form one transaction: an error
// in any of these steps leaves nothing stored. The document is declared outside the try block so
// that printing waits for the commit.
void report(const GlobalOptions& options, const ReportArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  Json document;
  try {
    document = session.atomic([&] {
      std::shared_ptr<Leg> leg = app::find_leg(session, args.leg);
      auto stored =
          app::store_report(session, *leg, reporter_id(session, *leg, args.reporter), args.assignments, host->clock());
      return report_document(*stored);
    });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    // The outcome of the commit is unknown here, so neither success nor failure may be claimed.
    // The error carries the leg's id and the command that shows whether the report arrived.
    std::string leg = std::to_string(args.leg);
    throw app::InDoubtWrite(e,
                            "If it was, the report about leg " + leg + " is stored: `legctl leg show " + leg +
                                "` shows each node's stored report",
                            {{"leg", {{"id", args.leg}}}});
  }
  options.json ? print_json(document) : print_report(document);
}

}  // namespace

void add_status_commands(CLI::App& app, const GlobalOptions& options) {
  CLI::App* group = add_command(app, "status", "Node reports about legs", "",
                                "legctl status report bonder 3 state=up state_updated=now");
  // A bare "status" is a usage error; one subcommand has to be named.
  group->require_subcommand(1);

  auto args = std::make_shared<ReportArgs>();
  CLI::App* sub = add_command(
      *group, "report", "Store a node's report about a leg",
      "Creates or changes the node's status record for the leg (of the leg's status type) with the given values, "
      "normalises and validates it, and stores it. The times that go with the values (state_updated, "
      "rates_updated, ...) are set like any field: give them as now or an ISO-8601 time.\n\n"
      "Values are stored as the node reported them. The live state knows the values below; it reads any other "
      "(\"Up\") as none of them, and an empty state, like \"unknown\", as a node that does not monitor the leg:" +
          known_values(),
      "legctl status report aggregator 3 state=up state_updated=now adjusted_tx_rate=95000 "
      "adjusted_tx_rate_updated=now");
  sub->add_option("REPORTER", args->reporter,
                  "The reporting node: its id, or bonder / aggregator for the leg's bond's bonder or current "
                  "aggregator")
      ->required()
      ->check(mark(ArgumentDomain::Kind::reporters));
  sub->add_option("LEG", args->leg, "The leg's id")->required()->check(record_id("zkcore.Leg", "a leg id"));
  // Not required, so the list may reach store_report empty.
  sub->add_option("FIELD=VALUE", args->assignments, "Reported values, read by the field's kind (listed below)")
      ->check(mark(ArgumentDomain::Kind::report));
  // Passes the function itself, not its result, so the field help is put together only when help
  // is shown, unlike known_values() above, which runs at registration.
  sub->footer(report_fields_help);
  sub->callback([&options, args] { report(options, *args); });
}

}  // namespace zkcore::cli
