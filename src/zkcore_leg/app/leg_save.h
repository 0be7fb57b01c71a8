#pragma once
// Creating and changing a leg as legctl and the service do, in one call:
// the values given are read by the fields' kinds, a field a user may not set
// is refused (leg_edits.h), the values are set, the leg is validated as a
// whole (every bad field named in one ValidationError, as `legctl leg
// create` names them) and saved in one transaction, then read back as its
// document. `legctl leg create` and `leg update`, `POST /v1/legs` and
// `PATCH /v1/legs/{id}` are these calls.
//
// Leg::save alone stores what it is given without validating it (a leg of
// bandwidth_adaptation_warn=500 included): a program that takes values from
// people saves through here.
//
//   auto saved = zkcore::app::create_leg(session, "mobilebroadbandleg",
//       zkcore::app::FieldValues::texts({"bond=1", "provider=1", "access_modes=4g"}));
//   saved.leg->overall_state();
//
// The save runs in a transaction of its own (a savepoint within the
// caller's, whose commit then decides). Throws InputError (a field unknown,
// refused or given twice), ValidationError, the leg's DoesNotExist for an
// update of a leg that is not stored, store errors, and LegSaveInDoubt.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "zkcore_leg/app/field_values.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::app {

// A leg whose save was committed. The write is done even when what should
// follow the commit did not all happen (saved_leg.h): the caller reports
// the warnings, never a failure, since a retried create would make a
// second leg. (Its implicit moves are those of its members, which do not
// throw; clang-tidy 14 follows nlohmann::json's move into a path that would.)
// NOLINTNEXTLINE(bugprone-exception-escape)
struct SavedLeg {
  // What the leg is known by without reading it back:
  // {"id": 12, "bond": 3, "tunnel_port": 4001}.
  nlohmann::ordered_json summary;
  // The leg read back after the commit; null when it could not be read.
  std::shared_ptr<zkcore::leg::Leg> leg;
  // Its document (leg_document.h), secrets masked unless asked for; the
  // summary when it could not be read back.
  nlohmann::ordered_json document;
  // The after-commit step that failed (the release of the reserved tunnel
  // port), and why the leg could not be read back.
  std::optional<std::string> after_commit_warning;
  std::optional<std::string> read_back_warning;
};

// The commit of a leg's save has an unknown outcome (the connection was lost
// while COMMIT was in flight): `leg()` is the summary of the leg as it was
// sent, which tells the caller what to look for.
class LegSaveInDoubt : public zkcore::platform::CommitInDoubt {
 public:
  LegSaveInDoubt(const zkcore::platform::CommitInDoubt& cause, nlohmann::ordered_json leg)
      : CommitInDoubt(cause), leg_(std::move(leg)) {}
  const nlohmann::ordered_json& leg() const { return leg_; }

 private:
  nlohmann::ordered_json leg_;
};

// A new leg of the type named `type` ("interfaceleg", "mobilebroadbandleg"),
// its owner (the bond) among the values.
SavedLeg create_leg(zkcore::platform::Session& session, std::string_view type, const FieldValues& values,
                    bool show_secrets = false);

// The stored leg `id` with the values changed.
SavedLeg update_leg(zkcore::platform::Session& session, std::int64_t id, const FieldValues& values,
                    bool show_secrets = false);

}  // namespace zkcore::app
