/*
 * Creates and updates legs through one shared path: read the values, assign them, validate, save
 * and summarise inside a transaction, then load the committed leg again for the reply. The two
 * entry points differ in how they obtain the leg and in which fields they refuse. Failures before
 * the commit propagate, while those after it become warnings in the result.
 */
#include "zkcore_leg/app/leg_save.h"

#include <functional>

#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/leg_edits.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/saved_leg.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::app {
namespace {

using zkcore::leg::Leg;

// Sets the fields, validates the leg as a whole and saves it.
void assign_and_save(Leg& leg, Assignments& assignments) {
  assign_fields(leg, assignments);
  validate(leg, assignments);
  leg.save();
}

// Runs `save` (which saves a leg and returns its summary) in a transaction,
// then reads the committed leg back.
SavedLeg committed(zkcore::platform::Session& session, bool show_secrets,
                   const std::function<nlohmann::ordered_json()>& save) {
  SavedLeg out;
  try {
    // The summary is stored before the commit is attempted, so both handlers below can still name
    // the leg when the commit itself goes wrong.
    session.atomic([&] { out.summary = save(); });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    throw LegSaveInDoubt(e, out.summary);
  } catch (const zkcore::platform::AfterCommitError& e) {
    out.after_commit_warning = after_commit_warning(out.summary, e);
  }
  try {
    out.leg = find_leg(session, out.summary.at("id").get<std::int64_t>());
    out.document = leg_document(*out.leg, show_secrets);
  } catch (const std::exception& e) {
    // find_leg may have succeeded before leg_document threw, so the pointer is cleared to keep leg
    // and document consistent.
    out.leg = nullptr;
    out.document = out.summary;
    out.read_back_warning = read_back_warning(out.summary, e);
  }
  return out;
}

}  // namespace

SavedLeg create_leg(zkcore::platform::Session& session, std::string_view type_name, const FieldValues& values,
                    bool show_secrets) {
  const zkcore::platform::RecordType& type = leg_type_named(session.registry(), type_name);
  // Values are read before the transaction opens, so a refused field costs no database work.
  Assignments assignments = values.assignments(type, refused_at_creation, session.host().clock());
  return committed(session, show_secrets, [&] {
    std::unique_ptr<zkcore::platform::Record> record = zkcore::platform::create_record(session, type);
    // The cast holds because leg_type_named returns only descendants of Leg.
    Leg& leg = static_cast<Leg&>(*record);
    require_owner_references(type, assignments);
    assign_and_save(leg, assignments);
    return saved_leg_summary(leg);
  });
}

SavedLeg update_leg(zkcore::platform::Session& session, std::int64_t id, const FieldValues& values, bool show_secrets) {
  return committed(session, show_secrets, [&] {
    std::shared_ptr<Leg> leg = find_leg(session, id);
    // Which fields exist depends on the stored leg's type, so the values can be read only once the
    // leg is loaded.
    Assignments assignments = values.assignments(leg->type(), refused_at_update, session.host().clock());
    assign_and_save(*leg, assignments);
    return saved_leg_summary(*leg);
  });
}

}  // namespace zkcore::app
