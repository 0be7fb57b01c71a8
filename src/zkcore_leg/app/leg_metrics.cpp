#include "zkcore_leg/app/leg_metrics.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "zkcore_leg/app/leg_chunks.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/report_times.h"
#include "zkcore_leg/app/state_severity.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;
using zkcore::leg::LegStatus;

// Legs written per piece of the exposition.
constexpr std::size_t kLegsPerPiece = 1000;

// The order in which zkcore_leg_state writes a leg's states.
constexpr std::array<std::string_view, 6> kStateSeriesOrder = {"up",   "warn",    "flapping",
                                                               "down", "testing", "not monitored"};

// A label value with backslash, double quote and newline escaped.
std::string label_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<LegSample::Report> report_sample(const LegStatus* report, zkcore::platform::Timestamp now) {
  if (!report) return std::nullopt;
  std::optional<zkcore::platform::Timestamp> last = last_reported(*report);
  return LegSample::Report{
      .age_seconds = last ? std::optional(std::chrono::floor<std::chrono::seconds>(now - *last).count()) : std::nullopt,
      .adjusted_tx_rate = report->adjusted_tx_rate,
      .recent_speed = report->recent_speed()};
}

LegSample sample_of(const Leg& leg, zkcore::platform::Timestamp now) {
  return {.leg = *leg.id,
          .bond = *leg.bond.id(),
          .type = type_text_of(leg).value_or(""),
          .text = leg.str(),
          .overall_state = leg.overall_state(),
          .bonder = report_sample(leg.bonder_status(), now),
          .aggregator = report_sample(leg.aggregator_status(), now),
          .speed = zkcore::leg::explain_speed_state(leg).speed};
}

Json report_document(const std::optional<LegSample::Report>& report) {
  if (!report) return nullptr;
  return {{"age_seconds", report->age_seconds ? Json(*report->age_seconds) : Json(nullptr)},
          {"adjusted_tx_rate", report->adjusted_tx_rate ? Json(*report->adjusted_tx_rate) : Json(nullptr)},
          {"recent_speed", report->recent_speed}};
}

void header(std::string& out, std::string_view name, std::string_view help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

void sample(std::string& out, std::string_view name, std::int64_t leg, std::string_view label, std::string_view value,
            const std::string& number) {
  out += fmt::format("{}{{leg=\"{}\",{}=\"{}\"}} {}\n", name, leg, label, value, number);
}

std::string number(double value) { return Json(value).dump(); }

// One family of per-leg gauges: its name, help, and the lines of a leg.
struct Family {
  std::string_view name;
  std::string_view help;
  void (*lines)(std::string& out, std::string_view name, const LegSample& leg);
};

void state_lines(std::string& out, std::string_view name, const LegSample& leg) {
  std::string labels = fmt::format("leg=\"{}\",bond=\"{}\",type=\"{}\"", leg.leg, leg.bond, label_value(leg.type));
  for (std::string_view state : kStateSeriesOrder) {
    out += fmt::format("{}{{{},state=\"{}\"}} {}\n", name, labels, state, leg.overall_state == state ? 1 : 0);
  }
}

void info_lines(std::string& out, std::string_view name, const LegSample& leg) {
  out += fmt::format("{}{{leg=\"{}\",bond=\"{}\",type=\"{}\",text=\"{}\"}} 1\n", name, leg.leg, leg.bond,
                     label_value(leg.type), label_value(leg.text));
}

template <class Value>
void per_node(std::string& out, std::string_view name, const LegSample& leg, Value value) {
  for (const auto& [node, report] : {std::pair{"bonder", &leg.bonder}, std::pair{"aggregator", &leg.aggregator}}) {
    if (!*report) continue;
    std::optional<std::string> shown = value(**report);
    if (shown) sample(out, name, leg.leg, "node", node, *shown);
  }
}

void age_lines(std::string& out, std::string_view name, const LegSample& leg) {
  per_node(out, name, leg, [](const LegSample::Report& report) -> std::optional<std::string> {
    if (!report.age_seconds) return std::nullopt;
    return std::to_string(*report.age_seconds);
  });
}

void rate_lines(std::string& out, std::string_view name, const LegSample& leg) {
  per_node(out, name, leg, [](const LegSample::Report& report) -> std::optional<std::string> {
    if (!report.adjusted_tx_rate) return std::nullopt;
    return number(*report.adjusted_tx_rate);
  });
}

void recent_lines(std::string& out, std::string_view name, const LegSample& leg) {
  per_node(out, name, leg, [](const LegSample::Report& report) -> std::optional<std::string> {
    return report.recent_speed ? "1" : "0";
  });
}

void ratio_lines(std::string& out, std::string_view name, const LegSample& leg) {
  if (!leg.speed) return;
  sample(out, name, leg.leg, "direction", "down", number(leg.speed->down_ratio));
  sample(out, name, leg.leg, "direction", "up", number(leg.speed->up_ratio));
}

void cutoff_lines(std::string& out, std::string_view name, const LegSample& leg) {
  if (!leg.speed) return;
  sample(out, name, leg.leg, "cutoff", "warn", number(leg.speed->warn_cutoff));
  sample(out, name, leg.leg, "cutoff", "limit", number(leg.speed->limit_cutoff));
}

// The families after zkcore_leg_state and the totals, in the order written.
constexpr Family kStateFamily = {"zkcore_leg_state",
                                 "Whether the leg is in the overall state named by the label state (1) or not (0).",
                                 state_lines};
constexpr std::array<Family, 6> kLaterFamilies = {{
    {"zkcore_leg_info", "The leg's bond, type and text form as labels; always 1.", info_lines},
    {"zkcore_leg_report_age_seconds",
     "Seconds since the node named by the label node last reported anything on the leg.", age_lines},
    {"zkcore_leg_adjusted_tx_rate",
     "The adjusted transmit rate the node named by the label node reported for the leg, in the unit of the leg's "
     "speeds (the aggregator's measures the down direction, the bonder's the up direction).",
     rate_lines},
    {"zkcore_leg_recent_speed",
     "Whether the node's adjusted rate was updated since the tunnel service last started on its side (1) or not "
     "(0); the speed verdict counts a shortfall only when both nodes' are.",
     recent_lines},
    {"zkcore_leg_speed_ratio",
     "The measured over the configured speed in the direction named by the label direction, as the speed verdict "
     "compared it; absent when it compared nothing (bandwidth adaptation off, tunnel bypass).",
     ratio_lines},
    {"zkcore_leg_speed_cutoff",
     "The cut-off named by the label cutoff that the speed ratios were compared with: a ratio not above warn is a "
     "shortfall, one not above limit makes the speed bad.",
     cutoff_lines},
}};

void totals(std::string& out, const std::vector<LegSample>& samples) {
  std::array<std::int64_t, kStatesBySeverity.size()> counts{};
  for (const LegSample& leg : samples) ++counts[severity_rank(leg.overall_state).value_or(0)];
  header(out, "zkcore_legs", "The number of legs in the overall state named by the label state.");
  for (std::size_t i = 0; i < kStatesBySeverity.size(); ++i) {
    out += fmt::format("zkcore_legs{{state=\"{}\"}} {}\n", kStatesBySeverity[i], counts[i]);
  }
}

}  // namespace

std::vector<LegSample> leg_samples(zkcore::platform::Session& session) {
  const zkcore::platform::Timestamp now = session.host().clock().now();
  std::vector<std::int64_t> ids;
  for (const zkcore::platform::Value& id : Leg::objects(session).order_by({"pk"}).values_list("pk")) {
    ids.push_back(zkcore::platform::as_int(id));
  }
  std::vector<LegSample> samples;
  samples.reserve(ids.size());
  for_each_chunk(ids, [&](std::vector<std::int64_t> chunk) {
    // Of each report only its live state and its times, all that the metrics show.
    const zkcore::leg::LegSelection selection{
        .ids = std::move(chunk), .live_state_only = true, .also_read = report_timestamp_fields(session.registry())};
    for (const auto& leg : zkcore::leg::load_legs(session, selection)) {
      samples.push_back(sample_of(*leg, now));
    }
  });
  return samples;
}

Json sample_document(const LegSample& sample) {
  Json speed = nullptr;
  if (sample.speed) {
    speed = {{"down_ratio", sample.speed->down_ratio},
             {"up_ratio", sample.speed->up_ratio},
             {"warn_cutoff", sample.speed->warn_cutoff},
             {"limit_cutoff", sample.speed->limit_cutoff}};
  }
  return {{"leg", sample.leg},
          {"bond", sample.bond},
          {"type", sample.type},
          {"text", sample.text},
          {"overall_state", sample.overall_state},
          {"reports", {{"bonder", report_document(sample.bonder)}, {"aggregator", report_document(sample.aggregator)}}},
          {"speed", std::move(speed)}};
}

// The pieces, by family_: 0 zkcore_leg_state, 1 the totals, then
// kLaterFamilies; each per-leg family a piece per kLegsPerPiece legs.
bool LegExposition::next(std::string& out) {
  if (family_ == 1) {
    totals(out, samples_);
    ++family_;
    return true;
  }
  if (family_ >= 2 + kLaterFamilies.size()) return false;
  const Family& family = family_ == 0 ? kStateFamily : kLaterFamilies[family_ - 2];
  if (index_ == 0) header(out, family.name, family.help);
  std::size_t end = std::min(samples_.size(), index_ + kLegsPerPiece);
  for (; index_ < end; ++index_) family.lines(out, family.name, samples_[index_]);
  if (index_ == samples_.size()) {
    ++family_;
    index_ = 0;
  }
  return true;
}

}  // namespace zkcore::app
