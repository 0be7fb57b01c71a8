#include "zkcore_leg/app/report_batch.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "zkcore_leg/app/failure.h"
#include "zkcore_leg/app/field_assignments.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/json_assignments.h"
#include "zkcore_leg/app/report_upsert.h"
#include "zkcore_leg/leg/change_feed.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/read_batch.h"
#include "zkcore_leg/platform/orm/sql_text.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// A report about a leg of a bond the node does not serve.
class ForeignLeg : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<std::string> refused_in_report(const zkcore::platform::Field& field) {
  if (field.name == "leg" || field.name == "reporter") return "it is given beside the values";
  return std::nullopt;
}

Json error_document(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ForeignLeg& e) {
    return {{"error", "forbidden"}, {"message", e.what()}, {"fields", Json::object()}};
  } catch (...) {
    return failure_document(classify_failure(error));
  }
}

// What a batch reads before it changes anything.
struct BatchReads {
  std::map<std::int64_t, std::unique_ptr<Leg>> legs;          // each as its most specific record
  std::set<std::int64_t> served;                              // the bonds of the legs the node serves
  std::map<std::int64_t, std::unique_ptr<LegStatus>> stored;  // the node's stored reports, by leg
  bool reporter_stored = true;
};

// The ids of the bonds of `legs` (ids) that `node` serves as bonder or
// current aggregator, read through the legs so that it needs no answer of
// the legs' own read.
zkcore::platform::BatchedStatement bonds_served(const std::vector<zkcore::platform::Value>& legs, std::int64_t node) {
  const zkcore::platform::RecordType& bond = zkcore::platform::Bond::record_type();
  const zkcore::platform::RecordType& leg = Leg::record_type();
  std::vector<zkcore::platform::Value> params = legs;
  params.emplace_back(node);
  params.emplace_back(node);
  return {.sql = fmt::format(
              "SELECT id FROM {} WHERE id IN (SELECT {} FROM {} WHERE id IN ({})) AND ({} = ? OR {} = ?)", bond.table(),
              leg.find_field("bond")->column(), leg.table(), zkcore::platform::placeholder_list(legs.size()),
              bond.find_field("bonder")->column(), bond.find_field("current_aggregator")->column()),
          .params = std::move(params)};
}

// The legs, their rows locked in id order (so that two batches about the
// same legs wait for each other instead of deadlocking), then the bonds the
// node serves among theirs, the node's stored reports about them and, unless
// `reporter_known`, whether the node is stored: one round trip on PostgreSQL.
// Each read runs after the legs are locked, as if sent one by one.
BatchReads read_batch(zkcore::platform::Session& session, std::int64_t reporter,
                      const std::vector<zkcore::platform::Value>& ids, bool reporter_known) {
  BatchReads out;
  zkcore::platform::ReadBatch reads(session);
  reads.all(
      Leg::objects(session).select_for_update().select_subclasses().filter_in("pk", ids).order_by({"pk"}).untyped(),
      [&](std::vector<std::unique_ptr<zkcore::platform::Record>> legs) {
        for (auto& record : legs) {
          std::unique_ptr<Leg> leg = zkcore::platform::record_cast<Leg>(std::move(record));
          out.legs.emplace(*leg->id, std::move(leg));
        }
      });
  reads.statement(bonds_served(ids, reporter), [&](zkcore::platform::ResultSet& bonds) {
    for (const zkcore::platform::Row& row : bonds.rows) out.served.insert(zkcore::platform::as_int(row.at(0)));
  });
  reads.all(
      LegStatus::objects(session).select_subclasses().filter("reporter", reporter).filter_in("leg", ids).untyped(),
      [&](std::vector<std::unique_ptr<zkcore::platform::Record>> statuses) {
        for (auto& record : statuses) {
          std::unique_ptr<LegStatus> status = zkcore::platform::record_cast<LegStatus>(std::move(record));
          out.stored.emplace(*status->leg.id(), std::move(status));
        }
      });
  if (!reporter_known) {
    reads.exists(zkcore::platform::Node::objects(session).filter("pk", reporter).untyped(),
                 [&](bool found) { out.reporter_stored = found; });
  }
  reads.run();
  return out;
}

// Whole-record validation of a report as full_clean does it (with the
// values that could not be read first, as `validate` gives them), less the
// checks the batch makes once for all its reports: that the leg and the
// reporter exist (the legs are locked, the reporter looked up once) and that
// the report is the node's only one about the leg (the stored one is
// changed in place).
void validate_report(zkcore::platform::Record& record, const Assignments& assignments) {
  zkcore::platform::ValidationErrors errors;
  for (const auto& [field, messages] : assignments.unreadable) {
    for (const std::string& message : messages) errors.add(field, message);
  }
  for (const zkcore::platform::RecordType* owner : record.type().chain()) {
    for (const zkcore::platform::Field& field : owner->fields) {
      bool given_beside = owner == &LegStatus::record_type() && (field.name == "leg" || field.name == "reporter");
      if (given_beside || errors.has(field.name)) continue;
      zkcore::platform::clean_field(record.session(), *owner, field, field.get(record), errors);
    }
  }
  try {
    record.clean();
  } catch (const zkcore::platform::ValidationError& error) {
    errors.merge(error);
  }
  errors.raise_if_any();
}

// The report to change: the node's stored one, or a new one of the leg's
// status type.
std::unique_ptr<zkcore::platform::Record> report_record(zkcore::platform::Session& session, const Leg& leg,
                                                        std::int64_t reporter,
                                                        std::map<std::int64_t, std::unique_ptr<LegStatus>>& stored) {
  auto found = stored.find(*leg.id);
  if (found != stored.end() && found->second) return std::move(found->second);
  std::unique_ptr<zkcore::platform::Record> record = zkcore::platform::create_record(session, leg.status_class());
  auto& status = static_cast<LegStatus&>(*record);
  status.leg.set_id(leg.id);
  status.reporter.set_id(reporter);
  return record;
}

}  // namespace

std::vector<ReportOutcome> store_reports(zkcore::platform::Session& session, std::int64_t reporter,
                                         const std::vector<IncomingReport>& reports, bool reporter_known) {
  if (reports.empty()) return {};
  std::vector<zkcore::platform::Value> id_values;
  id_values.reserve(reports.size());
  for (const IncomingReport& report : reports) id_values.emplace_back(report.leg);
  BatchReads read = read_batch(session, reporter, id_values, reporter_known);
  if (!read.reporter_stored) {
    throw zkcore::platform::Node::DoesNotExist("no node has id " + std::to_string(reporter));
  }
  std::map<std::int64_t, std::unique_ptr<Leg>>& legs = read.legs;
  std::set<std::int64_t>& served = read.served;
  std::map<std::int64_t, std::unique_ptr<LegStatus>>& stored = read.stored;

  std::vector<ReportOutcome> outcomes;
  std::vector<std::pair<std::size_t, std::unique_ptr<zkcore::platform::Record>>> valid;
  std::set<std::int64_t> seen;
  for (const IncomingReport& report : reports) {
    ReportOutcome& outcome = outcomes.emplace_back(ReportOutcome{report.leg, std::nullopt, nullptr});
    try {
      auto leg = legs.find(report.leg);
      if (leg == legs.end()) throw Leg::DoesNotExist("no leg has id " + std::to_string(report.leg));
      if (!seen.insert(report.leg).second) throw InputError("leg " + std::to_string(report.leg) + " is reported twice");
      if (!served.contains(*leg->second->bond.id())) {
        throw ForeignLeg("node " + std::to_string(reporter) + " serves no bond of leg " + std::to_string(report.leg));
      }
      std::unique_ptr<zkcore::platform::Record> record = report_record(session, *leg->second, reporter, stored);
      Assignments assignments = json_assignments(record->type(), report.values, refused_in_report,
                                                 session.host().clock(), {"leg", "reporter"});
      assign_fields(*record, assignments);
      validate_report(*record, assignments);
      valid.emplace_back(outcomes.size() - 1, std::move(record));
    } catch (const zkcore::platform::StoreError&) {
      throw;
    } catch (...) {
      outcome.error = error_document(std::current_exception());
    }
  }
  std::vector<LegStatus*> records;
  records.reserve(valid.size());
  for (auto& [index, record] : valid) records.push_back(static_cast<LegStatus*>(record.get()));
  upsert_reports(session, records);
  std::vector<std::int64_t> changed;
  changed.reserve(valid.size());
  for (auto& [index, record] : valid) {
    outcomes[index].status_id = record->id;
    changed.push_back(outcomes[index].leg);
  }
  zkcore::leg::record_changes(session, std::move(changed));
  return outcomes;
}

}  // namespace zkcore::app
