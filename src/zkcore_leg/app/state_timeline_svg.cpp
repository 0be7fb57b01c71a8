/*
 * Turns a list of intervals into one SVG document held in a string. The intervals are first cut to
 * the period, and the same cut list then feeds both the drawn stretches and the totals per state,
 * so bar and legend agree. Title, grey bar, coloured stretches, axis and legend are appended in
 * that order, which is also the order they are painted in. The title and the state names are
 * escaped on their way in.
 */
#include "zkcore_leg/app/state_timeline_svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "zkcore_leg/app/durations.h"
#include "zkcore_leg/app/state_history_period.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::app {
namespace {

constexpr double kWidth = 900;
constexpr double kMargin = 20;
constexpr double kBarTop = 40;
constexpr double kBarHeight = 32;
// Counts the gaps between ticks: 4 gaps give 5 ticks, one at each end of the bar.
constexpr double kAxisTicks = 4;
constexpr double kLegendTop = 110;
constexpr double kLegendLine = 20;

// One colour per state, the colours of the operator's page's state badges
// (page.css): a node's state takes the colour of the overall state it leads
// to (up and the encrypted tunnel being set up: up; down and pending: down).
constexpr const char* kUp = "#11602b";
constexpr const char* kDown = "#a11212";
constexpr const char* kTesting = "#173f8a";
constexpr const char* kFlapping = "#8a3b00";
constexpr const char* kNotMonitored = "#3d3d3d";
const std::map<std::string, std::string, std::less<>> kStateColours = {
    {"up", kUp},
    {"ssl up", kUp},
    {"ssl init", kUp},
    {"ssl init waiting for mtu", kUp},
    {"ssl init waiting for client", kUp},
    {"down", kDown},
    {"pending", kDown},
    {"testing", kTesting},
    {"analyzing", kTesting},
    {"flapping", kFlapping},
    {"flapping down", kFlapping},
    {"flapping up", kFlapping},
    {"unknown", kNotMonitored},
};
// Words outside the vocabulary: colours no state has.
constexpr const char* kPalette[] = {"#8e44ad", "#16a2b8", "#d6488f", "#6d8b3a"};
constexpr const char* kNoData = "#eeeeee";

// Goes over the input once, so the ampersand of an entity just written is not escaped again. A raw
// ampersand or less-than sign in a title would make the document malformed XML.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string time_text(std::int64_t seconds) {
  std::string text = zkcore::platform::format_timestamp(zkcore::platform::Timestamp{std::chrono::seconds{seconds}});
  return text.substr(0, 16) + "Z";  // to the minute
}

// Remembers the palette colour handed to each unlisted state, so that a later lookup in the same
// drawing gives the same one. The choice depends on the order of first lookup and starts anew with
// each object.
class Colours {
 public:
  const std::string& of(const std::string& status) {
    auto known = kStateColours.find(status);
    if (known != kStateColours.end()) return known->second;
    // The index is the number of unlisted states met before, so the fifth wraps round to the first
    // palette colour. For a state already present try_emplace changes nothing.
    auto [entry, added] = others_.try_emplace(status, kPalette[others_.size() % std::size(kPalette)]);
    return entry->second;
  }

 private:
  std::map<std::string, std::string> others_;
};

}  // namespace

// Separate stretches of one state are added up: up for 600 s, down for 200 s, then up for 200 s
// gives up 800 s (0.8) and down 200 s (0.2).
std::vector<TimeInState> time_in_states(const std::vector<zkcore::leg::StateInterval>& intervals) {
  std::vector<TimeInState> out;
  std::int64_t total = 0;
  for (const auto& interval : intervals) {
    auto found =
        std::find_if(out.begin(), out.end(), [&](const TimeInState& t) { return t.status == interval.status; });
    if (found == out.end()) {
      out.push_back({.status = interval.status});
      // push_back may move the elements, so the iterator is taken afresh.
      found = out.end() - 1;
    }
    found->seconds += interval.end - interval.start;
    total += interval.end - interval.start;
  }
  // Gaps between intervals are not in the total, so the shares add up to 1 even where data is
  // lacking; a total of 0 gives shares of 0.
  for (TimeInState& state : out) state.share = total > 0 ? static_cast<double>(state.seconds) / total : 0;
  return out;
}

std::string state_timeline_svg(const std::string& title, const std::vector<zkcore::leg::StateInterval>& read,
                               std::int64_t start, std::int64_t end) {
  const std::vector<zkcore::leg::StateInterval> intervals = intervals_in_period(read, start, end);
  const std::vector<TimeInState> states = time_in_states(intervals);
  // At least 1, so that a period of no length does not divide by zero below.
  const double span = std::max<std::int64_t>(end - start, 1);
  const double bar_width = kWidth - 2 * kMargin;
  // The bar is 900 - 2 * 20 = 860 wide, so the middle of a period falls at 20 + 430 = 450.
  // std::clamp requires that start is not after end.
  auto x_of = [&](std::int64_t t) { return kMargin + bar_width * (std::clamp(t, start, end) - start) / span; };
  // The extra row is the "no data" entry that closes the legend: two states give 110 + 20 * 3 + 20
  // = 190.
  const double height = kLegendTop + kLegendLine * (states.size() + 1) + kMargin;
  Colours colours;

  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n",
      kWidth, height);
  svg += fmt::format("<title>{}: state history</title>\n", escaped(title));
  svg +=
      fmt::format("<text x=\"{}\" y=\"24\" font-size=\"15\" font-weight=\"bold\">{}</text>\n", kMargin, escaped(title));
  // Drawn before the stretches, because SVG paints later shapes over earlier ones: grey stays
  // visible just where no interval covers it.
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"><title>no data</title></rect>\n",
                     kMargin, kBarTop, bar_width, kBarHeight, kNoData);
  for (const auto& interval : intervals) {
    double left = x_of(interval.start);
    double width = x_of(interval.end) - left;
    if (width <= 0) continue;
    svg += fmt::format(
        "<rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" fill=\"{}\"><title>{}: {} to {} ({})</title>"
        "</rect>\n",
        left, kBarTop, width, kBarHeight, colours.of(interval.status), escaped(interval.status),
        time_text(interval.start), time_text(interval.end), duration_text(interval.end - interval.start));
  }
  for (int tick = 0; tick <= kAxisTicks; ++tick) {
    std::int64_t t = start + static_cast<std::int64_t>(span * tick / kAxisTicks);
    double x = x_of(t);
    // The outer labels are anchored inwards, so that they do not run past the ends of the bar.
    const char* anchor = tick == 0 ? "start" : tick == kAxisTicks ? "end" : "middle";
    svg += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\" stroke=\"#555555\"/>\n", x,
                       kBarTop + kBarHeight, kBarTop + kBarHeight + 6);
    svg += fmt::format("<text x=\"{:.2f}\" y=\"{}\" text-anchor=\"{}\">{}</text>\n", x, kBarTop + kBarHeight + 20,
                       anchor, time_text(t));
  }
  double y = kLegendTop;
  // Looks colours up in the object the bar already used, so a palette colour here is the one its
  // stretches have.
  for (const TimeInState& state : states) {
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"12\" height=\"12\" fill=\"{}\"/>\n", kMargin, y - 10,
                       colours.of(state.status));
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}: {:.1f}% ({})</text>\n", kMargin + 18, y, escaped(state.status),
                       state.share * 100, duration_text(state.seconds));
    y += kLegendLine;
  }
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"12\" height=\"12\" fill=\"{}\"/>\n", kMargin, y - 10, kNoData);
  svg += fmt::format("<text x=\"{}\" y=\"{}\">no data</text>\n", kMargin + 18, y);
  return svg + "</svg>\n";
}

}  // namespace zkcore::app
