/*
 * Defines the record of a leg's tuning run, finds the runs of a leg, and counts link state
 * changes. The count is kept in the store: each change locks the row, reads it afresh, and writes
 * back one more than it held.
 */
#include "zkcore_leg/platform/records/tuner.h"

#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {

const RecordType& LegTunerFacade::record_type() {
  // The member leg_id is stored under the field name "leg", which is the name that queries must
  // use.
  static const RecordType type = define_record_type<LegTunerFacade>({
      .app_label = "zkspeedtest",
      .name = "LegTunerFacade",
      .verbose_name = "leg tuner facade",
      .fields =
          {
              field<&LegTunerFacade::leg_id>(
                  "leg", FieldKind::reference,
                  {.to = "zkcore.Leg", .on_delete = OnDelete::cascade, .related_name = "legtunerfacade_set"}),
              field<&LegTunerFacade::state_string>("state_string", FieldKind::text, {.max_length = 32}),
              field<&LegTunerFacade::status>("status", FieldKind::text, {.blank = true, .max_length = 64}),
              field<&LegTunerFacade::results_acknowledgement>(
                  "results_acknowledgement", FieldKind::text,
                  {.default_value = std::string("pending"), .max_length = 32}),
              field<&LegTunerFacade::submitted_by>(
                  "submitted_by", FieldKind::reference,
                  {.null = true, .blank = true, .to = "auth.User", .on_delete = OnDelete::set_null}),
              field<&LegTunerFacade::link_state_changes>("link_state_changes", FieldKind::positive_integer,
                                                         {.default_value = 0}),
          },
      .ordering = {"id"},
  });
  return type;
}

Query<LegTunerFacade> LegTunerFacade::of_leg(Session& session, std::int64_t leg_id) {
  return objects(session).filter("leg", leg_id);
}

void LegTunerFacade::handle_link_state_changed() {
  // Checked first because the id is dereferenced below, and a record never stored has none.
  if (!id) throw DoesNotExist("a tuner facade that was never stored cannot count link state changes");
  Session& store = session();
  store.atomic([&] {
    // Counts from the stored value, not from this instance's, which may be old: if this instance
    // holds 3 and the row 5, both end at 6. The lock lasts until the atomic block ends, so it must
    // enclose the update too.
    link_state_changes = objects(store).select_for_update().get(*id)->link_state_changes + 1;
    // Writes this one column only, so other unsaved changes in this instance are not stored with
    // it.
    objects(store).filter("pk", *id).update({{"link_state_changes", link_state_changes}});
  });
}

}  // namespace zkcore::platform
