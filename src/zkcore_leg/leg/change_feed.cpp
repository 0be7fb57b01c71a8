/*
 * Keeps one counter row and one row per changed leg, and answers readers from them. A write only
 * queues its leg ids; the hook run before the commit moves the counter on and stamps those legs
 * with the new number. A reader passes the last number it has covered, gets the legs stamped
 * later, and passes the returned up_to next time. Since a leg has a single row, several changes
 * between two reads show up as one, the latest.
 */
#include "zkcore_leg/leg/change_feed.h"

#include <fmt/format.h>

#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/sql_text.h"

namespace zkcore::leg {
namespace {

using platform::FieldKind;
using platform::Value;

// Both stores bind at least this many values in one statement.
constexpr std::size_t kIdsPerStatement = 10000;

}  // namespace

// The unique leg field is what the upsert in write_changes names as its conflict target; without
// it that statement would be refused.
const platform::RecordType& LegChange::record_type() {
  static const platform::RecordType type = platform::define_record_type<LegChange>({
      .app_label = "zkcore",
      .name = "LegChange",
      .verbose_name = "leg change",
      .fields =
          {
              platform::field<&LegChange::leg>("leg", FieldKind::big_integer, {.unique = true}),
              platform::field<&LegChange::change_number>("change_number", FieldKind::big_integer),
          },
  });
  return type;
}

const platform::RecordType& ChangeCounter::record_type() {
  static const platform::RecordType type = platform::define_record_type<ChangeCounter>({
      .app_label = "zkcore",
      .name = "ChangeCounter",
      .verbose_name = "change counter",
      .fields = {platform::field<&ChangeCounter::last_change>("last_change", FieldKind::big_integer)},
  });
  return type;
}

namespace {

// All legs of one call share one change number, which is why changed_since has to keep the legs of
// a change together.
void write_changes(platform::Session& session, const std::vector<std::int64_t>& legs) {
  const std::string counter = ChangeCounter::record_type().table();
  // The first write ever creates row 1 with the value 1; later ones add 1 to it. Increment and
  // read are one statement, so no other writer can get the same number.
  platform::ResultSet moved = session.connection().execute(
      fmt::format("INSERT INTO {0} (id, last_change) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET last_change = "
                  "{0}.last_change + 1 RETURNING last_change",
                  counter));
  const std::int64_t change = platform::as_int(moved.rows.at(0).at(0));
  const std::string table = LegChange::record_type().table();
  // Each leg binds two values, so a statement takes half as many legs: 12,000 legs go out as
  // 5,000, 5,000 and 2,000.
  for (std::size_t begin = 0; begin < legs.size(); begin += kIdsPerStatement / 2) {
    std::size_t end = std::min(legs.size(), begin + kIdsPerStatement / 2);
    std::vector<Value> values;
    values.reserve((end - begin) * 2);
    for (std::size_t i = begin; i < end; ++i) {
      values.emplace_back(legs[i]);
      values.emplace_back(change);
    }
    session.connection().execute(
        fmt::format("INSERT INTO {} (leg, change_number) VALUES {} ON CONFLICT (leg) DO UPDATE SET change_number = "
                    "excluded.change_number",
                    table, platform::join(std::vector<std::string>(end - begin, "(?, ?)"))),
        values);
  }
}

}  // namespace

void record_changes(platform::Session& session, std::vector<std::int64_t> legs) {
  if (legs.empty()) return;
  // The list is moved into the callback, which may run long after this call returns; the session
  // is held by reference and must still exist then.
  session.before_commit([&session, legs = std::move(legs)] { write_changes(session, legs); });
}

std::int64_t current_change(platform::Session& session) {
  platform::ResultSet result = session.connection().execute(
      fmt::format("SELECT last_change FROM {} WHERE id = 1", ChangeCounter::record_type().table()));
  return result.rows.empty() ? 0 : platform::as_int(result.rows.front().at(0));
}

ChangedLegs changed_since(platform::Session& session, std::int64_t since, std::size_t limit) {
  // The counter is read before the rows. A change committed in between may then be given twice,
  // but is not skipped; with the order reversed, up_to could cover a change whose legs were not in
  // the rows.
  const std::int64_t current = current_change(session);
  ChangedLegs out{.up_to = current};
  if (current <= since) return out;
  const std::string table = LegChange::record_type().table();
  platform::ResultSet rows = session.connection().execute(
      fmt::format("SELECT leg, change_number FROM {} WHERE change_number > ? ORDER BY change_number, leg LIMIT ?",
                  table),
      {Value{since}, Value{static_cast<std::int64_t>(limit + 1)}});
  auto change_of = [&rows](std::size_t i) { return platform::as_int(rows.rows[i].at(1)); };
  std::size_t given = rows.rows.size();
  if (given > limit) {
    out.more = true;
    given = limit;
    // The legs of one change are given together: a change cut by the limit
    // is left to the next answer, unless it is all this one would give.
    const std::int64_t cut = change_of(limit);
    // With limit 3 and changes 7, 8, 9, 9 the cut is in 9, so whole drops to 2 and up_to is 8.
    // With 7, 8, 9, 10 nothing is split: all three stay and up_to is 9.
    std::size_t whole = given;
    while (whole > 0 && change_of(whole - 1) == cut) --whole;
    if (whole > 0) {
      given = whole;
      out.up_to = change_of(whole - 1);
    } else {
      // The first change alone exceeds the limit, so all its legs are read again without one.
      // Giving none would leave the reader at the same number, asking for ever.
      rows = session.connection().execute(
          fmt::format("SELECT leg, change_number FROM {} WHERE change_number = ? ORDER BY leg", table), {Value{cut}});
      given = rows.rows.size();
      out.up_to = cut;
      out.more = cut < current;
    }
  }
  out.legs.reserve(given);
  for (std::size_t i = 0; i < given; ++i) out.legs.push_back(platform::as_int(rows.rows[i].at(0)));
  return out;
}

// Ids without an entry are absent from the map rather than 0, and an empty list runs no query.
// Each id binds one value, so batches are of the full size here.
std::map<std::int64_t, std::int64_t> last_changes(platform::Session& session, const std::vector<std::int64_t>& legs) {
  std::map<std::int64_t, std::int64_t> out;
  const std::string table = LegChange::record_type().table();
  for (std::size_t begin = 0; begin < legs.size(); begin += kIdsPerStatement) {
    std::size_t end = std::min(legs.size(), begin + kIdsPerStatement);
    std::vector<Value> ids(legs.begin() + static_cast<std::ptrdiff_t>(begin),
                           legs.begin() + static_cast<std::ptrdiff_t>(end));
    platform::ResultSet rows =
        session.connection().execute(fmt::format("SELECT leg, change_number FROM {} WHERE leg IN ({})", table,
                                                 platform::placeholder_list(end - begin)),
                                     ids);
    for (const platform::Row& row : rows.rows) out[platform::as_int(row.at(0))] = platform::as_int(row.at(1));
  }
  return out;
}

}  // namespace zkcore::leg
