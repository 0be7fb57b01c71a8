// leg list and leg summary: which legs there are and which need someone,
// through the leg list of the service (zkcore_leg/app/leg_list.h), so that
// both front ends select, validate and order alike.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/leg_view.h"
#include "cli/output.h"
#include "cli/table.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/leg_list.h"
#include "zkcore_leg/app/state_severity.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;

// The members of a `leg list` row (app::leg_row), in order.
constexpr const char* kListColumns[] = {"id", "type", "bond", "link_mode", "tunnel_port", "overall_state", "text"};

// Rows written as text a block at a time: each block is a table of its own
// (the header only on the first), so that a long list is written as it is
// read.
constexpr std::size_t kRowsPerBlock = 1000;

// Filters that list and summary have in common. The option parser writes into these fields and
// query_of turns them into a query; bond and space are optional so that an option left out stays
// distinct from an id that was given.
struct Selection {
  std::vector<std::string> states;
  bool problems = false;
  std::optional<std::int64_t> bond;
  std::optional<std::int64_t> space;
  std::string search;
};

// Sort is optional because its default depends on --problems, which is only known after parsing;
// list() settles it.
struct ListArgs {
  Selection selection;
  std::optional<std::string> sort;
  std::string order = "asc";
  std::optional<std::size_t> limit;
};

struct SummaryArgs {
  Selection selection;
  std::size_t worst = 10;
};

// Both commands call this before open_host, so the state names are resolved before the store is
// opened.
app::LegQuery query_of(const Selection& selection) {
  app::LegQuery query;
  query.states = app::states_named(selection.states, selection.problems, "--state");
  query.bond = selection.bond;
  query.space = selection.space;
  query.search = selection.search;
  // No limit here, since summary passes this query on to be counted whole; list sets its own limit
  // afterwards.
  query.limit = std::nullopt;
  return query;
}

// Copies the row member by member, so the output order follows kListColumns whatever order the
// source row has. A column missing from the row makes at() throw instead of leaving a gap.
Json list_row(const Json& row) {
  Json out = Json::object();
  for (const char* column : kListColumns) out[column] = row.at(column);
  return out;
}

// Rows pass through one callback: JSON rows go straight out, text rows gather in a block that is
// printed and dropped when full. Only one block is held at a time.
void list(const GlobalOptions& options, const ListArgs& args) {
  app::LegQuery query = query_of(args.selection);
  // Without --sort, the problems come most severe first and a whole list in
  // id order.
  query.sort = args.sort ? app::sort_named(*args.sort, "--sort")
                         : (args.selection.problems ? app::LegSort::severity : app::LegSort::id);
  // Applies to the default order as well, not just to one named with --sort.
  query.descending = app::descending_named(args.order, "--order");
  query.limit = args.limit;
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  // Counts rows over the whole listing, not per block; the separators, the table header, the block
  // ends and the closing line all depend on it.
  std::size_t written = 0;
  // Engaged only while text rows wait to be printed, and not at all with --json.
  std::optional<Table> block;
  // Does nothing when no block is open, so it may be called after the last full block has already
  // gone out.
  auto flush_block = [&] {
    if (block) block->print(std::cout);
    block.reset();
  };
  if (options.json) std::cout << "[";
  app::each_leg_row(session, query, [&](const Json& row) {
    Json shown = list_row(row);
    if (options.json) {
      // The separator goes before the row because it is not known whether another follows. The row
      // is dumped on one line, and bytes that are not valid UTF-8 are replaced, where the default
      // handler would throw in the middle of the array.
      std::cout << (written ? ",\n  " : "\n  ") << shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      // A block is opened by its first row, so no empty table is begun. Only the block opened
      // while written is still 0 gets the column names.
      if (!block)
        block.emplace(written ? std::vector<std::string>{}
                              : std::vector<std::string>(std::begin(kListColumns), std::end(kListColumns)));
      std::vector<std::string> cells;
      for (const auto& [name, value] : shown.items()) cells.push_back(cell_text(value));
      block->add_row(std::move(cells));
      // The count is raised further down, hence the + 1: the 1000th row arrives with written at
      // 999 and closes the block. A list of 2500 rows gives blocks of 1000, 1000 and 500.
      if ((written + 1) % kRowsPerBlock == 0) flush_block();
    }
    ++written;
  });
  if (options.json) {
    // With no rows the output is "[]"; otherwise the bracket closes on a line of its own.
    std::cout << (written ? "\n]\n" : "]\n");
  } else if (written == 0) {
    std::cout << "No legs\n";
  } else {
    // Prints the last, partly filled block; after exactly 2000 rows there is none left and this
    // prints nothing.
    flush_block();
  }
}

// Joins one piece per state, such as "2 down", in the order of kStatesBySeverity. States with a
// count of zero are written too, and a state absent from counts makes at() throw.
std::string counts_text(const Json& counts) {
  std::string out;
  for (std::string_view state : app::kStatesBySeverity) {
    if (!out.empty()) out += ", ";
    out += std::to_string(counts.at(std::string(state)).get<std::int64_t>()) + " " + std::string(state);
  }
  return out;
}

// Expects the finished document, with the "worst" array that summary() adds. Bonds and worst legs
// each get a section only when there are some. The two spaces in the first header and the first
// cells indent the tables.
void print_summary(const Json& summary) {
  std::cout << "Legs: " << summary.at("total").get<std::int64_t>() << " (" << counts_text(summary.at("counts"))
            << ")\n";
  const Json& bonds = summary.at("bonds");
  if (!bonds.empty()) {
    std::cout << "\nBonds\n";
    Table table({"  id", "name", "legs", "state", "outage", "counts"});
    for (const Json& bond : bonds) {
      table.add_row({"  " + bond.at("id").dump(), bond.at("name").get<std::string>(), bond.at("legs").dump(),
                     bond.at("state").get<std::string>(), bond.at("outage").get<bool>() ? "yes" : "no",
                     counts_text(bond.at("counts"))});
    }
    table.print(std::cout);
  }
  const Json& worst = summary.at("worst");
  if (!worst.empty()) {
    std::cout << "\nMost severe\n";
    Table table({"  id", "state", "text", "reason"});
    for (const Json& leg : worst) {
      table.add_row({"  " + leg.at("id").dump(), leg.at("overall_state").get<std::string>(),
                     leg.at("text").get<std::string>(), leg.at("reason").get<std::string>()});
    }
    table.print(std::cout);
  }
}

// Counts and worst legs come from the same snapshot, so a report arriving in between cannot make
// the two disagree.
void summary(const GlobalOptions& options, const SummaryArgs& args) {
  app::LegQuery query = query_of(args.selection);
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  std::shared_ptr<const app::LegSnapshot> snapshot = app::read_snapshot(session);
  Json document = app::leg_summary(*snapshot, query);
  Json worst = Json::array();
  // The most severe legs that are not up.
  app::LegQuery problems = query;
  // Without --state or --problems the list is empty, which stands for every state; here it has to
  // become the states that count as problems.
  if (problems.states.empty()) problems.states = app::states_named({}, true, "--state");
  // A leg that is up does not belong among the worst even if asked for: "--state up --state down"
  // leaves down, and "--state up" leaves nothing.
  std::erase(problems.states, std::string_view("up"));
  problems.sort = app::LegSort::severity;
  problems.limit = args.worst;
  // The list can be empty again after the erase. Running the query then would lift the state
  // filter and show legs that were not selected, so it is skipped, as it is for --worst 0.
  if (args.worst > 0 && !problems.states.empty()) {
    app::each_leg_row(session, *snapshot, problems, [&](const Json& row) {
      // Keeps just the four members that print_summary reads, which are also what --json shows for
      // each leg.
      worst.push_back({{"id", row.at("id")},
                       {"overall_state", row.at("overall_state")},
                       {"text", row.at("text")},
                       {"reason", row.at("reason")}});
    });
  }
  // Has to come before the output, since both forms read "worst" from the document.
  document["worst"] = std::move(worst);
  options.json ? print_json(document) : print_summary(document);
  // Thrown after printing, so a script gets the summary along with the exit status. It goes by the
  // counts, so --worst 0 does not hide a down leg.
  if (document.at("counts").at("down").get<std::int64_t>() > 0) throw CommandStatus{kLegsDown};
}

// The options keep references to the fields of selection and fill them during parsing, so the
// caller must keep it alive until then.
void add_selection(CLI::App& sub, Selection& selection) {
  sub.add_option("--state", selection.states,
                 "Only the legs in these overall states (down, flapping, warn, \"not monitored\", testing, up); "
                 "repeatable, or comma-separated")
      ->expected(1, -1);
  sub.add_flag("--problems", selection.problems, "Only the legs that are not up");
  sub.add_option("--bond", selection.bond, "Only the legs of this bond (id)")
      ->check(record_id("zkcore.Bond", "a bond id"));
  sub.add_option("--space", selection.space, "Only the legs of the bonds of this space (id)")
      ->check(record_id("zkcore.Space", "a space id"));
  sub.add_option("--search", selection.search,
                 "Only the legs whose id, text, note or bond name holds TEXT (in any case)");
}

void add_list(CLI::App& group, const GlobalOptions& options) {
  // Parsing happens after this function has returned; the callback's copy of the shared pointer
  // keeps the arguments alive. Options is captured by reference and must outlive the application
  // object.
  auto args = std::make_shared<ListArgs>();
  CLI::App* sub = add_command(
      group, "list", "List legs with their overall state",
      "One row per leg, in id order, or most severe first with --problems (down, flapping, warn, not monitored, "
      "testing, up); --json gives a list. Rows are written as they are read.",
      "legctl leg list --problems");
  add_selection(*sub, args->selection);
  sub->add_option("--sort", args->sort, "The order: severity, id, bond, type, text or reported (the last report)");
  sub->add_option("--order", args->order, "asc or desc")->default_str("asc");
  sub->add_option("--limit", args->limit, "At most N legs")->check(at_least("a number of legs", 1));
  sub->callback([&options, args] { list(options, *args); });
}

void add_summary(CLI::App& group, const GlobalOptions& options) {
  auto args = std::make_shared<SummaryArgs>();
  CLI::App* sub = add_command(group, "summary", "Count the legs per state and bond, and show the worst",
                              "The number of legs in each overall state, each bond's counts, its worst state and "
                              "whether all its legs are down (an outage), and the most severe legs that are not up "
                              "with the rule that decided their state. Exit status 8 when any selected leg is "
                              "down, for scripts and monitoring; the other statuses keep their meaning.",
                              "legctl leg summary --bond 1");
  add_selection(*sub, args->selection);
  // Zero is allowed, unlike for --limit: it leaves out the worst legs and still gives the counts.
  sub->add_option("--worst", args->worst, "How many of the most severe legs to show (0: none)")
      ->check(at_least("a number of legs", 0))
      ->default_str("10");
  sub->callback([&options, args] { summary(options, *args); });
}

}  // namespace

void add_leg_list_commands(CLI::App& leg_group, const GlobalOptions& options) {
  add_list(leg_group, options);
  add_summary(leg_group, options);
}

}  // namespace zkcore::cli
