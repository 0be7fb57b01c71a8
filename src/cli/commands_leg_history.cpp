// leg history and leg health: what the time-series database and the speed
// test tell of a leg. A read of the database that fails is never shown as an
// empty history or a healthy leg: the answer is unknown (exit status 6).

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/record_view.h"
#include "cli/table.h"
#include "zkcore_leg/app/durations.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/state_history_document.h"
#include "zkcore_leg/app/state_timeline_svg.h"
#include "zkcore_leg/app/time_input.h"
#include "zkcore_leg/app/tsdb_unavailable.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::StateInterval;

// The defaults ask for the last hour. The bounds stay text until the command runs, because
// relative forms such as -1h need the current time.
struct HistoryArgs {
  std::int64_t id = 0;
  std::string start = "-1h";
  std::string end = "now";
  std::string svg;
};

// A period's bound as seconds since the epoch (see time_input.h).
std::int64_t bound_seconds(const char* option, const std::string& text, zkcore::platform::Timestamp now) {
  try {
    // Rounds down to a whole second, also before the epoch: 1.9 s becomes 1 and -0.5 s becomes -1,
    // where a plain cast would give 0.
    return std::chrono::floor<std::chrono::seconds>(app::parse_period_bound(text, now)).time_since_epoch().count();
  } catch (const std::invalid_argument& e) {
    // The parser does not know which bound it was given, so the option's name is added here, as in
    // "--start: " and then the reason. As an InputError it counts as a mistake in the arguments.
    throw app::InputError(std::string(option) + ": " + e.what());
  }
}

// The reverse step of bound_seconds: whole seconds since the epoch become the timestamp text shown
// to the user.
std::string time_text(std::int64_t seconds) {
  return zkcore::platform::format_timestamp(zkcore::platform::Timestamp{std::chrono::seconds{seconds}});
}

// The history with its times in the ISO form of every other command (the
// service's route keeps seconds since the epoch for its clients).
Json history_document(const Leg& leg, std::int64_t start, std::int64_t end,
                      const std::vector<StateInterval>& intervals) {
  // The document is built with numeric times first and then rewritten in place, so all its other
  // members stay as the shared builder made them. Durations remain numbers of seconds.
  Json document = app::state_history_document(leg, start, end, intervals);
  document["start"] = time_text(start);
  document["end"] = time_text(end);
  for (Json& row : document.at("intervals")) {
    // Each bound is read as an integer and replaced by text, so this conversion can run only once
    // on a row; a second pass would throw on the string.
    for (const char* bound : {"start", "end"}) row[bound] = time_text(row.at(bound).get<std::int64_t>());
  }
  return document;
}

// Expects the result of history_document, where the times are already text; the untouched document
// of the service, with its numeric times, would make get<std::string>() throw.
void print_history(const Json& history) {
  std::cout << history.at("text").get<std::string>() << ": state history from "
            << history.at("start").get<std::string>() << " to " << history.at("end").get<std::string>() << '\n';
  // Without intervals there is nothing to put in either table, so one plain line replaces both. A
  // failed read does not get here, because history() throws first.
  if (history.at("intervals").empty()) {
    std::cout << "No state history\n";
    return;
  }
  Table intervals({"start", "end", "duration", "status"});
  for (const Json& row : history.at("intervals")) {
    intervals.add_row({row.at("start").get<std::string>(), row.at("end").get<std::string>(),
                       app::duration_text(row.at("duration").get<std::int64_t>()),
                       row.at("status").get<std::string>()});
  }
  intervals.print(std::cout);
  std::cout << "\nTime in each state\n";
  Table shares({"  status", "time", "share"});
  for (const Json& state : history.at("time_in_state")) {
    shares.add_row({"  " + state.at("status").get<std::string>(),
                    app::duration_text(state.at("seconds").get<std::int64_t>()),
                    fmt::format("{:.1f}%", state.at("share").get<double>() * 100)});
  }
  shares.print(std::cout);
}

// Reads the history once and uses it for both the drawing and the printed output, so the two
// agree. The order matters: bounds are checked before the database is read, and a failed read ends
// the command before a file is opened or anything is printed.
void history(const GlobalOptions& options, const HistoryArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  std::shared_ptr<Leg> leg = app::find_leg(session, args.id);
  // The clock is read once for both bounds. With the defaults they are then exactly 3600 seconds
  // apart; two readings could fall on either side of a second.
  const zkcore::platform::Timestamp now = host->clock().now();
  const std::int64_t start = bound_seconds("--start", args.start, now);
  const std::int64_t end = bound_seconds("--end", args.end, now);
  // Equal bounds are refused too, since a period of no length has no shares of time. Bounds less
  // than a second apart can become equal through the rounding in bound_seconds.
  if (end <= start) throw app::InputError("--end must be after --start");
  zkcore::leg::TimeSeriesRead<std::vector<StateInterval>> read = leg->read_state_history(start, end);
  // This has to come before read.value is used: with an error set, an empty list would look like a
  // leg without history.
  if (read.error)
    throw app::TimeSeriesUnavailable("the state history of " + leg->str(), *read.error, {{"leg", args.id}});
  const std::vector<StateInterval>& intervals = read.value;
  if (!args.svg.empty()) {
    std::ofstream file(args.svg);
    file << app::state_timeline_svg(leg->str(), intervals, start, end);
    // One check covers a file that could not be opened as well as a failed write, because both
    // leave the stream in a failed state. It comes before the printing, so a failed drawing gives
    // an error and no history.
    if (!file.flush()) throw std::runtime_error("cannot write " + args.svg);
  }
  Json document = history_document(*leg, start, end, intervals);
  options.json ? print_json(document) : print_history(document);
}

// Takes the document by value because it rewrites members for reading; the caller's copy keeps its
// nulls and full records.
void print_health(const Leg& leg, const std::shared_ptr<zkcore::platform::LegTunerFacade>& tuning, Json document) {
  if (document.at("severe_packet_reordering").is_null()) document["severe_packet_reordering"] = "unknown";
  // The full record of the tuning run is replaced by one line for the text form. Without a run the
  // member stays null.
  if (tuning) {
    document["latest_tuning"] =
        fmt::format("{} {}: state {}, status \"{}\", results {}", tuning->type().verbose_name, *tuning->id,
                    tuning->state_string, tuning->status, tuning->results_acknowledgement);
  }
  std::cout << leg.str() << '\n';
  print_members(std::cout, document, {"leg", "text"});
}

// Gathers everything first, then prints, then reports a failed read. Unlike history(), it still
// has something to show when the time-series database cannot be read.
void health(const GlobalOptions& options, std::int64_t id) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  std::shared_ptr<Leg> leg = app::find_leg(session, id);
  std::shared_ptr<zkcore::platform::LegTunerFacade> tuning = leg->latest_tuning();
  std::optional<std::string> tuner_status = leg->active_tuner_status();
  zkcore::leg::TimeSeriesRead<bool> reordering = leg->read_severe_packet_reordering();
  // The reordering value is used only when the read succeeded. A failed read gives null, so that
  // it cannot be mistaken for false, which would mean a healthy tunnel.
  Json document = {{"leg", id},
                   {"text", leg->str()},
                   {"severe_packet_reordering", reordering.error ? Json(nullptr) : Json(reordering.value)},
                   {"latest_tuning", tuning ? app::record_fields(*tuning) : Json(nullptr)},
                   {"active_tuner_status", tuner_status ? Json(*tuner_status) : Json(nullptr)}};
  if (options.json) {
    print_json(document);
  } else {
    print_health(*leg, tuning, document);
  }
  // Thrown only after the output, so the user gets the other members and the command still fails.
  // Moving it up would lose them.
  if (reordering.error) {
    throw app::TimeSeriesUnavailable("the severe packet reordering of " + leg->str(), *reordering.error, {{"leg", id}});
  }
}

}  // namespace

void add_leg_history_commands(CLI::App& group, const GlobalOptions& options) {
  // History and health each have their own argument object, held by their callbacks, because
  // parsing and running happen after this function has returned.
  auto args = std::make_shared<HistoryArgs>();
  CLI::App* history_command = add_command(
      group, "history", "Show a leg's state history",
      "Intervals of ten-minute buckets from the time-series database, cut to the period asked for, with their "
      "durations and the share of time in each state; --svg also draws them as a timeline. The state of the last "
      "point holds to the end of the period. When the database cannot be read (none configured, "
      "unreachable, failing), the history is unknown: nothing is shown or drawn, and the exit status is 6.",
      "legctl leg history 1 --start -1d --svg leg1.svg");
  history_command->add_option("ID", args->id, "The leg's id")->required()->check(record_id("zkcore.Leg", "a leg id"));
  history_command
      ->add_option("--start", args->start,
                   "Start of the period: an ISO-8601 time with its offset (2026-12-22T16:00:00+01:00), a date "
                   "(2026-12-22, from 00:00 UTC), a time ago (-1d, 24h, now-2h; units s, m, h, d, w), or seconds "
                   "since the epoch")
      ->capture_default_str();
  // capture_default_str takes the default shown in help from the current value of the member, so
  // changing it in HistoryArgs also changes the help.
  history_command->add_option("--end", args->end, "End of the period, in the forms of --start; bounds the drawing")
      ->capture_default_str();
  history_command->add_option("--svg", args->svg, "Also draw the history as an SVG timeline into this file");
  history_command->callback([&options, args] { history(options, *args); });

  auto id = std::make_shared<std::int64_t>(0);
  CLI::App* health_command = add_command(
      group, "health", "Show a leg's link health",
      "Whether its encrypted tunnel discarded packets in the last five minutes (severe packet reordering), its "
      "latest tuning run, and the status of that run while it is active. When the time-series database cannot be "
      "read, the packet reordering is unknown (\"unknown\", null in --json): the rest is shown, the error follows "
      "on standard error, and the exit status is 6.",
      "legctl leg health 3 --json");
  health_command->add_option("ID", *id, "The leg's id")->required()->check(record_id("zkcore.Leg", "a leg id"));
  health_command->callback([&options, id] { health(options, *id); });
}

}  // namespace zkcore::cli
