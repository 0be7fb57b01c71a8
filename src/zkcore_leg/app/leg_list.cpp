/*
 * Turns request parameters into a checked query and answers it with a page of rows or with counts
 * per state and bond. Parameters become a LegQuery; a snapshot's facts are filtered by
 * each_selected, which the list and the summary share. For the list, each selected leg is reduced
 * to a sort key, the page's keys are kept and sorted, and only then are the legs of those keys
 * loaded and written as rows. The last key of a page, encoded, is the cursor from which the next
 * page resumes, so the sort keys, the cursor and the comparison must agree on one order.
 */
#include "zkcore_leg/app/leg_list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/leg_chunks.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/state_severity.h"
#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/text.h"
#include "zkcore_leg/platform/records/bond.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::platform::Timestamp;

// Read in both directions: from a parameter to its order, and from an order to the name written
// into cursors and query identities. Renaming an entry therefore makes the cursors already handed
// out in that order invalid.
constexpr std::array<std::pair<std::string_view, LegSort>, 6> kSorts = {{{"severity", LegSort::severity},
                                                                         {"id", LegSort::id},
                                                                         {"bond", LegSort::bond},
                                                                         {"type", LegSort::type},
                                                                         {"text", LegSort::text},
                                                                         {"reported", LegSort::reported}}};

std::string_view sort_name(LegSort sort) {
  for (const auto& [name, value] : kSorts) {
    if (value == sort) return name;
  }
  // Not reached while every LegSort has an entry in kSorts. An order added without one would pass
  // here for severity, and its cursors would be taken for those of the severity order.
  return "severity";
}

std::string states_list() {
  std::vector<std::string> names(kStatesBySeverity.begin(), kStatesBySeverity.end());
  return zkcore::platform::join(names);
}

std::int64_t integer_named(std::string_view parameter, const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit and reports no error, so the end is
  // compared as well: "12a" reads 12 and is refused here. A number too large for 64 bits comes
  // back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw InputError(std::string(parameter) + " \"" + text + "\" is not an integer");
  }
  return value;
}

bool flag_named(std::string_view parameter, const std::string& text) {
  // An empty text counts as true, so a flag given by name alone is on.
  if (text == "true" || text == "1" || text.empty()) return true;
  if (text == "false" || text == "0") return false;
  throw InputError(std::string(parameter) + " must be true or false, not \"" + text + "\"");
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Two digits per byte, high half first, so that a cursor needs no escaping in a URL. The "[" that
// opens a cursor's JSON, byte 0x5b, becomes "5b".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Gives no value instead of throwing, so that the caller can word the error for the parameter.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // A pair such as "4g" reads as 4 without an error; the end, one character short, gives it
    // away.
    if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

Json time_or_null(std::optional<Timestamp> at) {
  return at ? Json(zkcore::platform::format_timestamp(*at)) : Json(nullptr);
}

bool matches_search(const LegSnapshot& snapshot, const LegFacts& leg, const std::string& search) {
  if (search.empty()) return true;
  // `search` is in lower case already: each text is folded as it is compared.
  auto has = [&search](std::string_view text) {
    return std::search(text.begin(), text.end(), search.begin(), search.end(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }) != text.end();
  };
  const LegSnapshot::Bond* bond = snapshot.bond(leg.bond);
  // The id is searched as decimal text, so "12" finds legs 12, 112 and 120. A leg whose bond the
  // snapshot does not know can still match by its other texts.
  return has(std::to_string(leg.leg)) || has(leg.text) || has(leg.note) || (bond && has(bond->name));
}

// Calls `visit` with the facts of each selected leg, in id order.
void each_selected(const LegSnapshot& snapshot, const LegQuery& query,
                   const std::function<void(const LegFacts&)>& visit) {
  // Indexed by severity rank, like LegFacts::severity, so the test for a leg is one lookup
  // whatever the number of states asked for. A text that is no state would count as rank 0, so
  // query.states must hold names from kStatesBySeverity, as states_named returns them.
  std::array<bool, kStatesBySeverity.size()> wanted{};
  for (std::string_view state : query.states) wanted[severity_rank(state).value_or(0)] = true;
  // Folded once here, since matches_search folds only the legs' side of the comparison.
  const std::string search = lower(query.search);
  snapshot.each([&](const LegFacts& leg) {
    if (query.bond && leg.bond != *query.bond) return;
    if (query.space) {
      const LegSnapshot::Bond* bond = snapshot.bond(leg.bond);
      // A leg whose bond is unknown, or belongs to no space, is in none of the spaces one can ask
      // for.
      if (!bond || bond->space != *query.space) return;
    }
    if (!query.states.empty() && !wanted[leg.severity]) return;
    if (matches_search(snapshot, leg, search)) visit(leg);
  });
}

// A leg's place in an order: compared as (number, text, id).
struct KeyView {
  std::int64_t number = 0;
  // Borrowed from a leg's facts or from a SortKey, and valid only while that lives.
  std::string_view text = {};
  std::int64_t id = 0;
  // The id comes last and is unique, so two legs never tie. Without that a cursor could not tell
  // which of several equal legs the last page ended on. The tuple holds references, so it must not
  // outlive the key.
  auto tied() const { return std::tie(number, text, id); }
};

// The same, holding its text.
struct SortKey {
  std::int64_t number = 0;
  std::string text = {};
  std::int64_t id = 0;
  KeyView view() const { return {number, text, id}; }
};

// Copies the text. Keys are compared as views and copied only when the page keeps them, as a
// part's facts may be gone once the next part is read.
SortKey owned(const KeyView& key) { return {key.number, std::string(key.text), key.id}; }

// The leg's place in the order, its text a view of the leg's facts.
KeyView key_of(const LegFacts& leg, LegSort sort) {
  // The members an order does not use keep the same value for every leg and so do not affect it. A
  // leg 40 of severity rank 2 gives (2, "", 40) by severity and (0, "", 40) by id, where the id
  // alone decides.
  KeyView key{.id = leg.leg};
  switch (sort) {
    case LegSort::severity:
      key.number = static_cast<std::int64_t>(leg.severity);
      break;
    case LegSort::id:
      break;
    case LegSort::bond:
      key.number = leg.bond;
      break;
    case LegSort::type:
      key.text = leg.type->name;
      break;
    case LegSort::text:
      key.text = leg.text;
      break;
    case LegSort::reported: {
      std::optional<Timestamp> at = leg.last_reported();
      // A leg that never reported gets the smallest number: first in ascending order, last in
      // descending.
      key.number = at ? at->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min();
      break;
    }
  }
  return key;
}

// For leg 40 in ascending id order the text before encoding is ["id","asc",0,"",40]. The order and
// direction are included so that key_of_cursor can refuse a cursor used with another order. The
// filters are not, and the leg need not exist any more: the key marks a position and not a row.
std::string cursor_of(const LegQuery& query, const SortKey& key) {
  Json fields = {sort_name(query.sort), query.descending ? "desc" : "asc", key.number, key.text, key.id};
  return hex(fields.dump());
}

SortKey key_of_cursor(const LegQuery& query, const std::string& cursor) {
  auto refused = [] { return InputError("after is not the next cursor of a list in this order"); };
  std::optional<std::string> text = unhex(cursor);
  if (!text) throw refused();
  // Parsing with exceptions off gives a discarded value for bad JSON, which is no array and so is
  // refused by the check below like any other wrong cursor.
  Json fields = Json::parse(*text, nullptr, false);
  // The size is checked before any element is read, and the types before get() is called, so that
  // a wrong cursor ends as an InputError and not as an exception of the JSON library.
  if (!fields.is_array() || fields.size() != 5 || fields[0] != sort_name(query.sort) ||
      fields[1] != (query.descending ? "desc" : "asc") || !fields[2].is_number_integer() || !fields[3].is_string() ||
      !fields[4].is_number_integer()) {
    throw refused();
  }
  return {fields[2].get<std::int64_t>(), fields[3].get<std::string>(), fields[4].get<std::int64_t>()};
}

Json row_of(zkcore::platform::Session& session, const Leg& leg, std::int64_t change) {
  // Evaluated from the leg as loaded now and not taken from the snapshot, so a row can show a
  // newer state than the one that placed it in the page.
  const LegFacts facts = facts_of(leg);
  Json row = leg_row(leg);
  // A leg may have no bond; get() is called only when there is an id, and the bond's members of
  // the row are null otherwise.
  const zkcore::platform::Bond* bond = leg.bond.id() ? &leg.bond.get(session) : nullptr;
  row["bond_name"] = bond ? Json(bond->name) : Json(nullptr);
  row["note"] = leg.note;
  row["type_name"] = facts.type->name;
  row["reason"] = facts.reason;
  row["last_reported"] = time_or_null(facts.last_reported());
  row["change"] = change;
  std::optional<std::int64_t> space = bond ? bond->space.id() : std::nullopt;
  row["space"] = space ? Json(*space) : Json(nullptr);
  auto reported = [](const std::optional<LegFacts::Report>& report) {
    return report ? time_or_null(report->last_reported) : Json(nullptr);
  };
  row["bonder_reported"] = reported(facts.bonder);
  row["aggregator_reported"] = reported(facts.aggregator);
  return row;
}

// Hands the rows of the legs of `keys` to `row`, in the keys' order.
void write_rows(zkcore::platform::Session& session, std::span<const SortKey> keys,
                const std::function<void(const Json&)>& row) {
  std::vector<std::int64_t> ids;
  ids.reserve(keys.size());
  for (const SortKey& key : keys) ids.push_back(key.id);
  // Read before the legs: a leg that changes between the two queries can then show new contents
  // with an older counter, but not old contents under the newer one.
  std::map<std::int64_t, std::int64_t> changes = zkcore::leg::last_changes(session, ids);
  // Keyed by id because the page's order comes from `keys` and not from the order in which the
  // legs are loaded.
  std::map<std::int64_t, std::shared_ptr<Leg>> legs;
  for (auto& leg : load_listed_legs(session, ids)) legs.emplace(*leg->id, std::move(leg));
  for (const SortKey& key : keys) {
    auto leg = legs.find(key.id);
    if (leg == legs.end()) continue;  // deleted since it was selected
    auto change = changes.find(key.id);
    row(row_of(session, *leg->second, change == changes.end() ? 0 : change->second));
  }
}

// Every leg's facts, in parts: a snapshot or its parts, in id order.
using SnapshotParts = std::function<void(const std::function<void(const LegSnapshot&)>&)>;

// The page of the legs that `parts` give and `query` selects, its rows
// handed to `row`; the next page's cursor.
std::optional<std::string> page_of(zkcore::platform::Session& session, const SnapshotParts& parts,
                                   const LegQuery& query, const std::function<void(const Json&)>& row) {
  // Passes over every selected leg once, keeping only keys, and loads legs only after the page is
  // settled. The same code serves a whole snapshot and one read in parts, since the parts may come
  // in any number.
  std::optional<SortKey> after;
  if (!query.after.empty()) after = key_of_cursor(query, query.after);
  // Descending swaps the operands instead of negating the result, which keeps the comparison
  // strict as the heap and the sort require. The id is reversed along with the rest.
  auto before = [descending = query.descending](const KeyView& a, const KeyView& b) {
    return descending ? b.tied() < a.tied() : a.tied() < b.tied();
  };
  auto ordered = [&before](const SortKey& a, const SortKey& b) { return before(a.view(), b.view()); };
  // With a limit, the page's keys are a heap of at most `limit` keys whose
  // top is the last of the page, so that a request holds a page's keys
  // whatever the number of legs; without one, every key.
  std::vector<SortKey> keys;
  // Set once a key past the cursor finds the page full: whichever key is then dropped belongs to a
  // later page. It stays false without a limit.
  bool more = false;
  auto take = [&](const KeyView& key) {
    // Leaves out the cursor's own key as well as those before it, so the last row of one page is
    // not repeated on the next.
    if (after && !before(after->view(), key)) return;
    if (!query.limit || keys.size() < *query.limit) {
      keys.push_back(owned(key));
      if (query.limit) std::push_heap(keys.begin(), keys.end(), ordered);
      return;
    }
    more = true;
    // A key that does not come before the page's last one cannot be in the page and is dropped
    // without copying its text. The test for empty guards front() when the limit is 0.
    if (keys.empty() || !before(key, keys.front().view())) return;
    // pop_heap moves the last key of the page to the back, where the new one overwrites it. With a
    // limit of 2 and severity keys (3, "", 1), (0, "", 2), (1, "", 3), the third replaces the
    // first: the page is legs 2 and 3, and the cursor is made from leg 3.
    std::pop_heap(keys.begin(), keys.end(), ordered);
    keys.back() = owned(key);
    std::push_heap(keys.begin(), keys.end(), ordered);
  };
  parts([&](const LegSnapshot& part) {
    each_selected(part, query, [&](const LegFacts& leg) { take(key_of(leg, query.sort)); });
  });
  if (query.limit) {
    // sort_heap needs the heap that take() maintained. Without a limit the keys were only
    // appended, so they need a full sort.
    std::sort_heap(keys.begin(), keys.end(), ordered);
  } else {
    std::sort(keys.begin(), keys.end(), ordered);
  }
  std::span<const SortKey> page(keys);
  // Bounds the legs held at a time when there is no limit: 2500 keys are written as 1000, 1000 and
  // 500.
  for (std::size_t begin = 0; begin < page.size(); begin += kMaxPageSize) {
    write_rows(session, page.subspan(begin, std::min(kMaxPageSize, page.size() - begin)), row);
  }
  if (!more || keys.empty()) return std::nullopt;
  // Made from the last key selected and not the last row written, so the next page starts in the
  // right place even if that leg was deleted meanwhile.
  return cursor_of(query, keys.back());
}

}  // namespace

std::vector<std::string_view> states_named(const std::vector<std::string>& values, bool problems,
                                           std::string_view parameter) {
  std::vector<std::string_view> out;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (true) {
      std::size_t comma = rest.find(',');
      // When there is no comma, `comma` is npos and substr takes the whole rest.
      std::string_view name = rest.substr(0, comma);
      std::optional<std::size_t> rank = severity_rank(name);
      if (!rank) {
        throw InputError(std::string(parameter) + " \"" + std::string(name) + "\" is not a state; the states are " +
                         states_list());
      }
      // Keeps the table's own text and not the piece of `value`, because the result outlives the
      // parameters it was read from. A state named twice is kept once.
      if (std::find(out.begin(), out.end(), kStatesBySeverity[*rank]) == out.end())
        out.push_back(kStatesBySeverity[*rank]);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  if (!problems) return out;
  if (out.empty()) out.assign(kStatesBySeverity.begin(), kStatesBySeverity.end());
  std::erase(out, std::string_view("up"));
  return out;
}

LegSort sort_named(std::string_view text, std::string_view parameter) {
  for (const auto& [name, value] : kSorts) {
    if (name == text) return value;
  }
  throw InputError(std::string(parameter) + " \"" + std::string(text) +
                   "\" is not an order; sort by severity, id, bond, type, text or reported");
}

bool descending_named(std::string_view text, std::string_view parameter) {
  if (text == "asc") return false;
  if (text == "desc") return true;
  throw InputError(std::string(parameter) + " must be asc or desc, not \"" + std::string(text) + "\"");
}

// A parameter given twice takes its last value, except state, whose values add up.
LegQuery leg_query(const QueryParameters& parameters, bool summary) {
  LegQuery query;
  // States and problems are collected first and combined after the loop, so their order in the
  // request does not matter.
  std::vector<std::string> states;
  bool problems = false;
  for (const auto& [name, value] : parameters) {
    if (name == "state") {
      states.push_back(value);
    } else if (name == "problems") {
      problems = flag_named(name, value);
    } else if (name == "bond") {
      query.bond = integer_named(name, value);
    } else if (name == "space") {
      query.space = integer_named(name, value);
    } else if (name == "q") {
      query.search = value;
    } else if (name == "limit" && !summary) {
      std::int64_t limit = integer_named(name, value);
      // The limit is checked while still signed: cast first, a negative number would become a huge
      // page size.
      if (limit < 1 || limit > static_cast<std::int64_t>(kMaxPageSize)) {
        throw InputError("limit must be from 1 to " + std::to_string(kMaxPageSize) + ", not " + value);
      }
      query.limit = static_cast<std::size_t>(limit);
    } else if (name == "after" && !summary) {
      // Not checked here, as sort and order may still follow; key_of_cursor checks it against the
      // finished query.
      query.after = value;
    } else if (name == "sort" && !summary) {
      query.sort = sort_named(value, name);
    } else if (name == "order" && !summary) {
      query.descending = descending_named(value, name);
    } else {
      // With `summary` the paging and sorting names fail their conditions above and arrive here
      // too, so the message lists the names valid for that call.
      throw InputError("unknown parameter \"" + name + "\"; the parameters are " +
                       (summary ? "state, problems, bond, space and q"
                                : "limit, after, state, problems, bond, space, q, sort and order"));
    }
  }
  query.states = states_named(states, problems, "state");
  return query;
}

std::string query_identity(const LegQuery& query) {
  std::vector<std::string> states(query.states.begin(), query.states.end());
  // Sorted because the order in which states are named does not change the selection, just as the
  // search is folded because its case does not. An absent bond is written as null and so differs
  // from bond 0.
  std::sort(states.begin(), states.end());
  Json identity = {states,
                   query.bond ? Json(*query.bond) : Json(nullptr),
                   query.space ? Json(*query.space) : Json(nullptr),
                   lower(query.search),
                   sort_name(query.sort),
                   query.descending,
                   query.limit ? Json(*query.limit) : Json(nullptr),
                   query.after};
  return identity.dump();
}

std::optional<std::string> each_leg_row(zkcore::platform::Session& session, const LegSnapshot& snapshot,
                                        const LegQuery& query, const std::function<void(const Json&)>& row) {
  return page_of(
      session, [&snapshot](const auto& visit) { visit(snapshot); }, query, row);
}

std::optional<std::string> each_leg_row(zkcore::platform::Session& session, const LegQuery& query,
                                        const std::function<void(const Json&)>& row) {
  // Each part is dropped once its legs have been offered to the page, so the facts of the whole
  // fleet are not in memory together.
  return page_of(
      session, [&session](const auto& visit) { each_chunk_snapshot(session, visit); }, query, row);
}

Json leg_summary(zkcore::platform::Session& session, const LegQuery& query) {
  return leg_summary(*read_snapshot(session), query);
}

Json leg_summary(const LegSnapshot& snapshot, const LegQuery& query) {
  struct BondCounts {
    std::string name;
    std::array<std::int64_t, kStatesBySeverity.size()> counts{};
  };
  std::array<std::int64_t, kStatesBySeverity.size()> counts{};
  std::map<std::int64_t, BondCounts> bonds;
  std::int64_t total = 0;
  each_selected(snapshot, query, [&](const LegFacts& leg) {
    ++counts[leg.severity];
    ++total;
    // A leg with bond 0 counts in the totals but appears under no bond.
    if (leg.bond == 0) return;
    // An entry is made only by a leg that falls in it, so every bond listed has at least one
    // selected leg; a bond whose legs are all filtered out is absent.
    auto [bond, added] = bonds.try_emplace(leg.bond);
    if (added) {
      const LegSnapshot::Bond* known = snapshot.bond(leg.bond);
      bond->second.name = known ? known->name : "";
    }
    ++bond->second.counts[leg.severity];
  });
  // Writes every state, zero counts included, and the ordered JSON type keeps them in severity
  // order.
  auto counts_document = [](const auto& by_rank) {
    Json out = Json::object();
    for (std::size_t i = 0; i < kStatesBySeverity.size(); ++i) out[std::string(kStatesBySeverity[i])] = by_rank[i];
    return out;
  };
  // The first rank with a count is the worst: counts of 0, 2, 5 give rank 1.
  auto worst = [](const BondCounts& bond) {
    std::size_t rank = 0;
    while (rank + 1 < bond.counts.size() && bond.counts[rank] == 0) ++rank;
    return rank;
  };
  // Pairs compare by rank and then by id, which is the order the bonds are listed in.
  std::vector<std::pair<std::size_t, std::int64_t>> order;
  order.reserve(bonds.size());
  for (const auto& [id, bond] : bonds) order.emplace_back(worst(bond), id);
  std::sort(order.begin(), order.end());
  Json bond_list = Json::array();
  for (const auto& [rank, id] : order) {
    const BondCounts& bond = bonds.at(id);
    std::int64_t legs = 0;
    for (std::int64_t count : bond.counts) legs += count;
    // "legs" and "outage" cover the selected legs only: with a filter, a bond can show an outage
    // though legs outside the selection are in other states. As `legs` is at least 1, the
    // comparison with the count of rank 0 cannot hold for an empty bond.
    bond_list.push_back({{"id", id},
                         {"name", bond.name},
                         {"legs", legs},
                         {"counts", counts_document(bond.counts)},
                         {"state", kStatesBySeverity[rank]},
                         {"outage", bond.counts[0] == legs}});
  }
  return {{"counts", counts_document(counts)}, {"total", total}, {"bonds", std::move(bond_list)}};
}

}  // namespace zkcore::app
