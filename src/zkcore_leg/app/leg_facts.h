#pragma once
// What the lists, the summary and the metrics know of a leg: its overall
// state and the rule that decided it, what orders and finds it, and what its
// gauges show, evaluated once from the leg as the bulk load reads it (its
// live state's report fields and the reports' times), so that a list or a
// scrape of the whole fleet evaluates no leg again. A few hundred bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zkcore_leg/leg/verdicts.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::leg {
class Leg;
}

namespace zkcore::app {

// The names of a leg's type: "mobilebroadbandleg" (the type text of the
// documents, "" for a leg without a subtype record) and "Mobile broadband"
// (as people read it).
struct LegTypeNames {
  std::string text = {};
  std::string name;
};

struct LegFacts {
  struct Report {
    std::optional<zkcore::platform::Timestamp> last_reported = std::nullopt;  // the latest of its times
    std::optional<double> adjusted_tx_rate = std::nullopt;
    bool recent_speed = false;
  };
  std::int64_t leg = 0;
  std::int64_t bond = 0;
  // The interface an interface leg's text names (its text changes with the
  // interface's name).
  std::optional<std::int64_t> interface = std::nullopt;
  const LegTypeNames* type = nullptr;  // shared by every leg of the type
  std::string text = {};
  std::string note = {};
  std::size_t severity = 0;      // the overall state's place in kStatesBySeverity
  std::string_view reason = {};  // the rule that decided the overall state
  std::optional<Report> bonder = std::nullopt;
  std::optional<Report> aggregator = std::nullopt;
  // What the speed verdict compared; no value when it compared nothing.
  std::optional<zkcore::leg::SpeedComparison> speed = std::nullopt;

  std::string_view overall_state() const;
  // The latest time either node reported anything on the leg.
  std::optional<zkcore::platform::Timestamp> last_reported() const;
};

// The names of the leg's type (the same object for every leg of the type).
const LegTypeNames& type_names_of(const zkcore::leg::Leg& leg);

// The facts of a leg loaded with its reports' live state and times (no
// query for a leg loaded in bulk, beyond its interface when not prefetched).
LegFacts facts_of(const zkcore::leg::Leg& leg);

}  // namespace zkcore::app
