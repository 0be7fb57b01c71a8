#pragma once
// Storing a batch of one node's reports about its legs, as legctl serve
// receives them: one report per leg, each validated as the record layer
// validates a status record (the same checks and field messages as `legctl
// status report`), the valid ones stored together in the caller's
// transaction and the others answered with why not.
//
// The legs' rows are locked first (as a save and a delete of a leg lock
// them), so no leg goes while its report is stored, and two batches about
// the same legs are stored one after the other.
//
// Statements, whatever the number of reports: one to lock and read the
// legs, one for their bonds (for a node speaking for itself; else one to
// check that the reporter exists), one for the node's stored reports, and
// one upsert per table of the status chains in the batch (report_upsert.h).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

// One report: the leg, and the reported values by field name ({"state":
// "up", "state_updated": "2026-12-24T10:00:00Z", ...}).
struct IncomingReport {
  std::int64_t leg = 0;
  nlohmann::ordered_json values;
};

// What became of one report: the id of the stored status record, or the
// error document (as legctl --json reports errors, see output.h; the kind
// "forbidden" for a leg of a bond the node does not serve).
struct ReportOutcome {
  std::int64_t leg = 0;
  std::optional<std::int64_t> status_id;
  nlohmann::ordered_json error;  // null when stored
};

// Stores `reports` of the node `reporter`, in the caller's transaction (one
// must be open). A report about a leg whose bond has `reporter` neither as
// bonder nor as current aggregator is refused ("forbidden"), whoever sends
// it: a node reports only about the legs of the bonds it serves. A report
// naming a leg twice in one batch: the later one is refused. Store errors
// reach the caller (the transaction is then to be rolled back). Unless
// `reporter_known` (the node is the caller's own, so it exists),
// Node::DoesNotExist when `reporter` is no stored node.
std::vector<ReportOutcome> store_reports(zkcore::platform::Session& session, std::int64_t reporter,
                                         const std::vector<IncomingReport>& reports, bool reporter_known);

}  // namespace zkcore::app
