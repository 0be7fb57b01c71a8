/*
 * Condenses a leg into a LegFacts, whose methods then answer from the stored values without the
 * leg. The state is kept as a severity rank, which overall_state() turns back into text, so
 * severity_rank and kStatesBySeverity must agree on the order. Type names are not copied into each
 * LegFacts; it points to the shared entry that type_names_of keeps.
 */
#include "zkcore_leg/app/leg_facts.h"

#include <map>
#include <memory>
#include <mutex>

#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/app/state_severity.h"
#include "zkcore_leg/leg/interface_leg.h"
#include "zkcore_leg/leg/status.h"

namespace zkcore::app {
namespace {

using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

}  // namespace

// Made once per type for the life of the process (the types are a handful,
// fixed by the registry).
const LegTypeNames& type_names_of(const Leg& leg) {
  static std::mutex mutex;
  static std::map<const zkcore::platform::RecordType*, std::unique_ptr<const LegTypeNames>> names;
  // Held while an entry is made, so two threads cannot fill the same one. The reference returned
  // outlives the lock because entries are never replaced or removed.
  const std::lock_guard lock(mutex);
  auto& entry = names[&leg.leg_class()];
  // If making the names throws, the entry stays null and the next call tries again.
  if (!entry) {
    std::string name;
    // A leg without a subtype record keeps an empty name, and its type text is empty too.
    if (&leg.leg_class() != &Leg::record_type()) {
      name = leg.leg_class().verbose_name;
      constexpr std::string_view kSuffix = " leg";
      // "interface leg" has 13 characters; without the 4 of " leg" it becomes "interface".
      if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
    }
    entry = std::make_unique<const LegTypeNames>(LegTypeNames{type_text_of(leg).value_or(""), std::move(name)});
  }
  return *entry;
}

namespace {

std::optional<LegFacts::Report> report_facts(const LegStatus* report) {
  if (!report) return std::nullopt;
  return LegFacts::Report{.last_reported = last_reported(*report),
                          .adjusted_tx_rate = report->adjusted_tx_rate,
                          .recent_speed = report->recent_speed()};
}

std::optional<std::int64_t> interface_of(const Leg& leg) {
  const auto* interface_leg = dynamic_cast<const zkcore::leg::InterfaceLeg*>(&leg);
  return interface_leg ? interface_leg->interface.id() : std::nullopt;
}

}  // namespace

// `severity` is an index into this table and must stay within it.
std::string_view LegFacts::overall_state() const { return kStatesBySeverity[severity]; }

std::optional<zkcore::platform::Timestamp> LegFacts::last_reported() const {
  std::optional<zkcore::platform::Timestamp> latest;
  // A missing report, or one without a time, is passed over; with no time at all the result is
  // empty. On equal times the bonder's is kept.
  for (const std::optional<Report>* report : {&bonder, &aggregator}) {
    if (!*report || !(*report)->last_reported) continue;
    if (!latest || *(*report)->last_reported > *latest) latest = (*report)->last_reported;
  }
  return latest;
}

LegFacts facts_of(const Leg& leg) {
  // State and rule come from one verdict, so `reason` explains the very state that `severity`
  // ranks.
  zkcore::leg::Verdict overall = zkcore::leg::explain_overall_state(leg);
  // The leg must have an id. A leg without a bond gets 0 as its bond, and a state without a rank
  // gets rank 0, the first entry of kStatesBySeverity.
  return {.leg = *leg.id,
          .bond = leg.bond.id().value_or(0),
          .interface = interface_of(leg),
          .type = &type_names_of(leg),
          .text = leg.str(),
          .note = leg.note,
          .severity = severity_rank(overall.state).value_or(0),
          .reason = overall.rule,
          .bonder = report_facts(leg.bonder_status()),
          .aggregator = report_facts(leg.aggregator_status()),
          .speed = zkcore::leg::explain_speed_state(leg).speed};
}

}  // namespace zkcore::app
