/*
 * Renders leg facts in two forms: one leg as a JSON document, or a whole snapshot as Prometheus
 * text. The text comes from repeated calls of next, which keeps its place in a family, a chunk and
 * an offset and appends a bounded piece per call. A per-leg family is a table entry whose function
 * writes one leg's lines, so one loop serves them all; the totals are counted over the whole
 * snapshot in a single call. Both forms compute ages with the same helper from the time the caller
 * passed in.
 */
#include "zkcore_leg/app/leg_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "zkcore_leg/app/state_severity.h"

namespace zkcore::app {
namespace {

using Json = nlohmann::ordered_json;

// Legs written per piece of the exposition.
constexpr std::size_t kLegsPerPiece = 1000;

// The order in which zkcore_leg_state writes a leg's states.
constexpr std::array<std::string_view, 6> kStateSeriesOrder = {"up",   "warn",    "flapping",
                                                               "down", "testing", "not monitored"};

// A label value with backslash, double quote and newline escaped.
std::string label_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    // These characters would end or distort a quoted label value, so a"b is written as a\"b; other
    // characters pass through unchanged.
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

// Rounds down, not toward zero: 1.9 s gives 1, and a report stamped 0.5 s after `now` gives -1. A
// report that carries no time has no age, which differs from an age of 0.
std::optional<std::int64_t> age_seconds(const LegFacts::Report& report, zkcore::platform::Timestamp now) {
  if (!report.last_reported) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(now - *report.last_reported).count();
}

// A missing report becomes null as a whole, while a report that lacks an age or a rate keeps its
// keys with null values, so a reader can tell the two apart.
Json report_document(const std::optional<LegFacts::Report>& report, zkcore::platform::Timestamp now) {
  if (!report) return nullptr;
  std::optional<std::int64_t> age = age_seconds(*report, now);
  return {{"age_seconds", age ? Json(*age) : Json(nullptr)},
          {"adjusted_tx_rate", report->adjusted_tx_rate ? Json(*report->adjusted_tx_rate) : Json(nullptr)},
          {"recent_speed", report->recent_speed}};
}

void header(std::string& out, std::string_view name, std::string_view help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

// Label and value are written without escaping, so callers must pass fixed words, as those below
// do; free text has to go through label_value first.
void sample(std::string& out, std::string_view name, std::int64_t leg, std::string_view label, std::string_view value,
            const std::string& number) {
  out += fmt::format("{}{{leg=\"{}\",{}=\"{}\"}} {}\n", name, leg, label, value, number);
}

// The JSON writer gives the shortest digits that read back as the same double, whatever the
// locale: 0.1 stays 0.1 and 1.0 keeps its fraction.
std::string number(double value) { return Json(value).dump(); }

// One family of per-leg gauges: its name, help, and the lines of a leg.
struct Family {
  std::string_view name;
  std::string_view help;
  // Appends the lines of one leg, possibly none. The signature is shared, so functions that need
  // no time still take it and leave it unnamed.
  void (*lines)(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp now);
};

void state_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp) {
  // Built once per leg, since the six state lines differ only in their last label and value.
  std::string labels =
      fmt::format("leg=\"{}\",bond=\"{}\",type=\"{}\"", leg.leg, leg.bond, label_value(leg.type->text));
  for (std::string_view state : kStateSeriesOrder) {
    // Exactly one line carries 1 as long as the leg's state is in kStateSeriesOrder; a state
    // absent from that list would leave the leg with six zeros.
    out += fmt::format("{}{{{},state=\"{}\"}} {}\n", name, labels, state, leg.overall_state() == state ? 1 : 0);
  }
}

void info_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp) {
  out += fmt::format("{}{{leg=\"{}\",bond=\"{}\",type=\"{}\",text=\"{}\"}} 1\n", name, leg.leg, leg.bond,
                     label_value(leg.type->text), label_value(leg.text));
}

// Writes up to two samples, one per node that has a report. `value` turns a report into the
// number's text, or into no value to leave that node's sample out.
template <class Value>
void per_node(std::string& out, std::string_view name, const LegFacts& leg, Value value) {
  // The pairs hold pointers, so the reports are not copied; hence the double dereference below,
  // first to the optional and then to the report.
  for (const auto& [node, report] : {std::pair{"bonder", &leg.bonder}, std::pair{"aggregator", &leg.aggregator}}) {
    if (!*report) continue;
    std::optional<std::string> shown = value(**report);
    if (shown) sample(out, name, leg.leg, "node", node, *shown);
  }
}

void age_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp now) {
  per_node(out, name, leg, [now](const LegFacts::Report& report) -> std::optional<std::string> {
    std::optional<std::int64_t> age = age_seconds(report, now);
    // The series is left out rather than given a made-up age when the node has never stamped a
    // report.
    if (!age) return std::nullopt;
    return std::to_string(*age);
  });
}

void rate_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp) {
  per_node(out, name, leg, [](const LegFacts::Report& report) -> std::optional<std::string> {
    if (!report.adjusted_tx_rate) return std::nullopt;
    return number(*report.adjusted_tx_rate);
  });
}

void recent_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp) {
  per_node(out, name, leg, [](const LegFacts::Report& report) -> std::optional<std::string> {
    return report.recent_speed ? "1" : "0";
  });
}

void ratio_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp) {
  // A leg whose speed verdict compared nothing gets no sample, so this family can consist of its
  // header alone.
  if (!leg.speed) return;
  sample(out, name, leg.leg, "direction", "down", number(leg.speed->down_ratio));
  sample(out, name, leg.leg, "direction", "up", number(leg.speed->up_ratio));
}

void cutoff_lines(std::string& out, std::string_view name, const LegFacts& leg, zkcore::platform::Timestamp) {
  if (!leg.speed) return;
  sample(out, name, leg.leg, "cutoff", "warn", number(leg.speed->warn_cutoff));
  sample(out, name, leg.leg, "cutoff", "limit", number(leg.speed->limit_cutoff));
}

// The families after zkcore_leg_state and the totals, in the order written.
constexpr Family kStateFamily = {"zkcore_leg_state",
                                 "Whether the leg is in the overall state named by the label state (1) or not (0).",
                                 state_lines};
// LegExposition::next takes its end from the size of this table, so a new family needs only an
// entry here and a larger array count.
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

void totals(std::string& out, const LegSnapshot& snapshot) {
  // Indexed by severity, the leg's position in kStatesBySeverity, so a leg's severity must stay
  // below that array's size. Starting from zero gives states without legs a line too.
  std::array<std::int64_t, kStatesBySeverity.size()> counts{};
  snapshot.each([&counts](const LegFacts& leg) { ++counts[leg.severity]; });
  header(out, "zkcore_legs", "The number of legs in the overall state named by the label state.");
  for (std::size_t i = 0; i < kStatesBySeverity.size(); ++i) {
    out += fmt::format("zkcore_legs{{state=\"{}\"}} {}\n", kStatesBySeverity[i], counts[i]);
  }
}

}  // namespace

Json sample_document(const LegFacts& leg, zkcore::platform::Timestamp now) {
  Json speed = nullptr;
  if (leg.speed) {
    speed = {{"down_ratio", leg.speed->down_ratio},
             {"up_ratio", leg.speed->up_ratio},
             {"warn_cutoff", leg.speed->warn_cutoff},
             {"limit_cutoff", leg.speed->limit_cutoff}};
  }
  // Texts go in unescaped because the JSON writer escapes them itself; label_value would escape
  // them twice.
  return {
      {"leg", leg.leg},
      {"bond", leg.bond},
      {"type", leg.type->text},
      {"text", leg.text},
      {"overall_state", leg.overall_state()},
      {"reports", {{"bonder", report_document(leg.bonder, now)}, {"aggregator", report_document(leg.aggregator, now)}}},
      {"speed", std::move(speed)}};
}

// The pieces, by family_: 0 zkcore_leg_state, 1 the totals, then
// kLaterFamilies; each per-leg family a piece per kLegsPerPiece legs (of
// one chunk of the snapshot).
bool LegExposition::next(std::string& out) {
  // The totals have no table entry, which is why the later families start at 2: family_ 2 is
  // kLaterFamilies[0], and 8 is past the end.
  if (family_ == 1) {
    totals(out, *snapshot_);
    ++family_;
    return true;
  }
  if (family_ >= 2 + kLaterFamilies.size()) return false;
  const Family& family = family_ == 0 ? kStateFamily : kLaterFamilies[family_ - 2];
  // Both counters are zero only at a family's first piece, so the header is written once and
  // precedes its samples, even for an empty snapshot.
  if (chunk_ == 0 && offset_ == 0) header(out, family.name, family.help);
  const auto& chunks = snapshot_->chunks();
  if (chunk_ < chunks.size()) {
    const LegSnapshot::Chunk& chunk = *chunks[chunk_];
    // A piece never crosses a chunk boundary: a chunk of 2500 legs takes three calls, of 1000,
    // 1000 and 500 legs.
    const std::size_t end = std::min(chunk.size(), offset_ + kLegsPerPiece);
    for (; offset_ < end; ++offset_) family.lines(out, family.name, chunk[offset_], now_);
    if (offset_ == chunk.size()) {
      ++chunk_;
      offset_ = 0;
    }
  }
  // Also true at once when the snapshot has no chunks, so the family still ends after its header.
  // offset_ is already 0 here, as the next family needs.
  if (chunk_ >= chunks.size()) {
    ++family_;
    chunk_ = 0;
  }
  return true;
}

}  // namespace zkcore::app
