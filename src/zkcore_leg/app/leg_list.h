#pragma once
// The leg list of both front ends (`GET /v1/legs`, `legctl leg list`) and
// its summary (`GET /v1/legs/summary`, `legctl leg summary`): the legs that
// a query selects, in its order, a page at a time.
//
// A query is read from named parameters (leg_query), each checked: an error
// is an InputError that names the parameter and, for a state, the valid
// ones. The list selects by bond, space, overall state and a search text
// (a case-insensitive substring of the id, the text form, the note or the
// bond's name), and sorts by severity (kStatesBySeverity, then id), id,
// bond, type, text or last report, ascending or descending, the id last.
//
// The work: the legs are selected and ordered from a snapshot of every
// leg's facts (leg_index.h: the service keeps one up to date from the
// change feed, the CLI reads one), and of each selected leg only what places
// it in the order is kept; then the legs of the page are read (the bulk
// load, their interfaces, their last changes) and each row is handed to the
// caller as it is made. Memory is bounded by the snapshot and a page, plus a
// small key per selected leg; the queries are a few per page.
//
// A row: the members of `leg list --json` (leg_document.h) and "bond_name",
// "note", "type_name" (the type as people read it, "Mobile broadband"),
// "reason" (the rule that decided the overall state), "last_reported" (the
// latest time either node reported, ISO-8601 UTC, or null), "change" (the
// change feed's counter at the leg's last change, 0 for none), "space",
// "bonder_reported" and "aggregator_reported".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zkcore_leg/app/leg_index.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {

enum class LegSort { severity, id, bond, type, text, reported };

inline constexpr std::size_t kDefaultPageSize = 100;
inline constexpr std::size_t kMaxPageSize = 1000;

struct LegQuery {
  std::vector<std::string_view> states = {};  // of kStatesBySeverity; empty: every state
  std::optional<std::int64_t> bond = std::nullopt;
  std::optional<std::int64_t> space = std::nullopt;
  std::string search = {};
  LegSort sort = LegSort::severity;
  bool descending = false;
  // No value: every selected leg (the CLI's list, written as it is read).
  std::optional<std::size_t> limit = kDefaultPageSize;
  std::string after = {};  // the `next` of the previous page; "" for the first
};

// Named parameters as a URL's query gives them, a name possibly repeated.
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// The query of `parameters`: limit (1 to kMaxPageSize), after, state (one
// or more, comma-separated or repeated), problems (true: every state but
// up), bond, space, q, sort (severity, id, bond, type, text, reported) and
// order (asc, desc). An unknown parameter is an error, naming the known
// ones. With `summary`, limit, after, sort and order are unknown.
LegQuery leg_query(const QueryParameters& parameters, bool summary = false);

// The states named by `values` (each a state or a comma-separated list of
// them), less up when `problems`; throws InputError naming `parameter` and
// the valid states for a text that is not a state.
std::vector<std::string_view> states_named(const std::vector<std::string>& values, bool problems,
                                           std::string_view parameter);
LegSort sort_named(std::string_view text, std::string_view parameter);
bool descending_named(std::string_view text, std::string_view parameter);

// A text that two queries share when they select and order the same legs
// the same way (for an ETag).
std::string query_identity(const LegQuery& query);

// Hands each row of the query's page to `row`, in order; returns the cursor
// of the next page, or no value after the last. Throws InputError for an
// `after` that is not a cursor of this query's order.
std::optional<std::string> each_leg_row(zkcore::platform::Session& session, const LegSnapshot& snapshot,
                                        const LegQuery& query,
                                        const std::function<void(const nlohmann::ordered_json&)>& row);
// The same from a snapshot read now.
std::optional<std::string> each_leg_row(zkcore::platform::Session& session, const LegQuery& query,
                                        const std::function<void(const nlohmann::ordered_json&)>& row);

// The counts of the selected legs: {"counts": {STATE: N...} (every state,
// in severity order), "total": N, "bonds": [{"id", "name", "legs",
// "counts", "state" (the worst of its legs), "outage" (every leg down)}]}
// (bonds by their worst state, then id). The query's order and page do not
// matter.
nlohmann::ordered_json leg_summary(const LegSnapshot& snapshot, const LegQuery& query);
// The same from a snapshot read now.
nlohmann::ordered_json leg_summary(zkcore::platform::Session& session, const LegQuery& query);

}  // namespace zkcore::app
