/*
 * Describes how spaces, bonds and their helper records are stored, and answers questions about
 * them with queries built on those descriptions. What a space may use is not kept on the space:
 * both the list and the yes-or-no checks go through SpaceProviderProfile join records. A bond's
 * leg updates are counted in BondLegUpdates, written by a hand-written SQL upsert and read back
 * through the ordinary query path. That SQL names its columns and its conflict target itself, so
 * it has to stay in step with the fields and the uniqueness declared here.
 */
#include "zkcore_leg/platform/records/bond.h"

#include <fmt/format.h>

#include <algorithm>

#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/utils.h"

namespace zkcore::platform {
namespace {

// The id of `record` as a lookup value: no value matches no stored record.
Value id_value(const Record& record) { return record.id ? Value{*record.id} : Value{}; }

}  // namespace

// Built on the first call and kept for the life of the program, so a caller may hold the
// reference. There is one object per type, which lets types be compared by address, as
// Interface::bridge_id() does.
const RecordType& Space::record_type() {
  static const RecordType type = define_record_type<Space>({
      .app_label = "zkcore",
      .name = "Space",
      .verbose_name = "space",
      .fields = {field<&Space::name>("name", FieldKind::text, {.max_length = 100})},
  });
  return type;
}

Query<MobileBroadbandProviderProfile> Space::valid_provider_profiles(Session& session) const {
  // Queries follow references forward only, so the profile ids are read from
  // the join records first.
  std::vector<Value> profile_ids =
      SpaceProviderProfile::objects(session).filter("space", id_value(*this)).values_list("profile");
  // The id list is a snapshot. With join records for profiles 7 and 9 the query is fixed to those
  // two ids, and a join record added before it is read is not picked up.
  return MobileBroadbandProviderProfile::objects(session).filter_in("pk", std::move(profile_ids));
}

// Rests on the join record alone and loads no profile, so an id that names no profile gives false
// just as one that is not allowed does. An unsaved space looks up with an empty value and gets
// false too.
bool Space::allows_provider_profile(Session& session, std::int64_t profile_id) const {
  return SpaceProviderProfile::objects(session).filter("space", id_value(*this)).filter("profile", profile_id).exists();
}

// Takes the space's id as a plain number, so the empty-value case that id_value() covers cannot
// arise here.
bool Space::allows_provider_profile(Session& session, std::int64_t space_id, std::int64_t profile_id) {
  return SpaceProviderProfile::objects(session).filter("space", space_id).filter("profile", profile_id).exists();
}

// The join record goes with whichever side is deleted first, and the unique pair keeps a profile
// from being allowed twice for one space.
const RecordType& SpaceProviderProfile::record_type() {
  static const RecordType type = define_record_type<SpaceProviderProfile>({
      .app_label = "zkcore",
      .name = "SpaceProviderProfile",
      .verbose_name = "space provider profile",
      .fields =
          {
              field<&SpaceProviderProfile::space>("space", FieldKind::reference,
                                                  {.to = "Space", .on_delete = OnDelete::cascade}),
              field<&SpaceProviderProfile::profile>(
                  "profile", FieldKind::reference,
                  {.to = "MobileBroadbandProviderProfile", .on_delete = OnDelete::cascade}),
          },
      .unique_together = {{"space", "profile"}},
  });
  return type;
}

// A bond outlives its nodes: both node references can be empty and are emptied when the node is
// deleted, so code that reads `bonder` or `current_aggregator` must expect no node. A new security
// choice has to fit the column's 20 characters; the longest now, "authentication", takes 14.
const RecordType& Bond::record_type() {
  static const RecordType
      type =
          define_record_type<Bond>(
              {
                  .app_label = "zkcore",
                  .name = "Bond",
                  .verbose_name = "bond",
                  .fields =
                      {
                          field<&Bond::name>("name", FieldKind::text, {.max_length = 100}),
                          // Protected rather than cascaded: a bond carries legs, tunnel
                          // ports and node configuration, whose removal must go through
                          // their own delete logic, which a store cascade would skip.
                          field<&Bond::space>("space", FieldKind::reference,
                                              {.to = "Space", .on_delete = OnDelete::protect}),
                          field<&Bond::bonder>(
                              "bonder", FieldKind::reference,
                              {.null = true, .blank = true, .to = "zknode.Node", .on_delete = OnDelete::set_null}),
                          field<&Bond::current_aggregator>(
                              "current_aggregator", FieldKind::reference,
                              {.null = true, .blank = true, .to = "zknode.Node", .on_delete = OnDelete::set_null}),
                          field<&Bond::tunnel_security>("tunnel_security", FieldKind::text,
                                                        {.default_value = std::string(SECURITY_CHOICES::none),
                                                         .choices = SECURITY_CHOICES::choices,
                                                         .max_length = 20}),
                          field<&Bond::tunnel_service_started_agg>("tunnel_service_started_agg", FieldKind::timestamp,
                                                                   {.null = true, .blank = true}),
                          field<&Bond::tunnel_service_started_bonder>(
                              "tunnel_service_started_bonder", FieldKind::timestamp, {.null = true, .blank = true}),
                          field<&Bond::capabilities>(
                              "capabilities", FieldKind::text_array, {.blank = true, .default_function = empty_list}),
                      },
              });
  return type;
}

// A bond that was never stored reads "Bond None (name)", so this can be used in messages before
// the first save.
std::string Bond::str() const { return "Bond " + (id ? std::to_string(*id) : std::string("None")) + " (" + name + ")"; }

// The unique `bond` is more than a data rule: ON CONFLICT (bond_id) in Bond::handle_leg_updated()
// needs a unique constraint on that column, and the statement fails without one. It also lets
// leg_updates() read a single value.
const RecordType& BondLegUpdates::record_type() {
  static const RecordType type = define_record_type<BondLegUpdates>({
      .app_label = "zkcore",
      .name = "BondLegUpdates",
      .verbose_name = "bond leg updates",
      .fields =
          {
              field<&BondLegUpdates::bond>("bond", FieldKind::reference,
                                           {.unique = true, .to = "Bond", .on_delete = OnDelete::cascade}),
              field<&BondLegUpdates::calls>("calls", FieldKind::positive_integer, {.default_value = 0}),
          },
  });
  return type;
}

void Bond::handle_leg_updated() {
  // Tested before `*id` below, since reading an empty optional is undefined.
  if (!id) throw DoesNotExist("a bond that was never stored cannot count leg updates");
  handle_leg_updated(session(), *id);
}

void Bond::handle_leg_updated(Session& session, std::int64_t bond_id) {
  // The table name is formatted into the text because a placeholder can stand for a value only,
  // not for an identifier; the bond's id is bound as a value.
  const std::string table = BondLegUpdates::record_type().table();
  // The first call for a bond inserts a row with 1; the second meets that row and makes it 1 + 1 =
  // 2. The old count is written with its table name because a bare `calls` would be ambiguous in
  // PostgreSQL between the stored row and the proposed one.
  session.connection().execute(
      fmt::format(
          "INSERT INTO {0} (bond_id, calls) VALUES (?, 1) ON CONFLICT (bond_id) DO UPDATE SET calls = {0}.calls + 1",
          table),
      {bond_id});
}

std::int64_t Bond::leg_updates() const {
  if (!id) return 0;
  std::vector<Value> calls = BondLegUpdates::objects(session()).filter("bond", *id).values_list("calls");
  // No row means that no update was counted yet, as the row first appears with the first update.
  // It reads as 0, the same as for an unsaved bond.
  return calls.empty() ? 0 : as_int(calls.front());
}

// An exact, case-sensitive comparison with each entry; an empty list holds nothing.
bool Bond::has_capability(std::string_view capability) const {
  return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

}  // namespace zkcore::platform
