// The legs' metrics are written a piece at a time: each piece is bounded
// whatever the number of legs, and the pieces together are the families
// each whole, with the per-state totals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "zkcore_leg/app/leg_metrics.h"

namespace {

TEST(LegExposition, PiecesAreBoundedAndEachFamilyIsWrittenWhole) {
  constexpr std::size_t kLegs = 2500;
  const zkcore::platform::Timestamp now{std::chrono::seconds(1'800'000'000)};
  static const zkcore::app::LegTypeNames kType{"interfaceleg", "Interface"};
  // In two chunks, as a snapshot holds a fleet.
  std::vector<std::shared_ptr<const zkcore::app::LegSnapshot::Chunk>> chunks;
  zkcore::app::LegSnapshot::Chunk chunk;
  for (std::size_t i = 0; i < kLegs; ++i) {
    chunk.push_back({.leg = static_cast<std::int64_t>(i + 1),
                     .bond = 1,
                     .type = &kType,
                     .text = "Interface leg " + std::to_string(i + 1) + ", eth0",
                     .severity = i % 5 == 0 ? 0u : 5u,
                     .bonder = zkcore::app::LegFacts::Report{.last_reported = now - std::chrono::seconds(30),
                                                             .recent_speed = true}});
    if (chunk.size() == 2000 || i + 1 == kLegs) {
      chunks.push_back(std::make_shared<const zkcore::app::LegSnapshot::Chunk>(std::move(chunk)));
      chunk.clear();
    }
  }
  zkcore::app::LegExposition exposition(
      std::make_shared<const zkcore::app::LegSnapshot>(0, std::move(chunks),
                                                       std::make_shared<const zkcore::app::LegSnapshot::Bonds>()),
      now);
  std::string whole;
  std::size_t pieces = 0;
  std::string piece;
  while (exposition.next(piece)) {
    // A piece holds at most a thousand legs' lines of one family.
    EXPECT_LT(piece.size(), 1000u * 6 * 100) << "piece " << pieces;
    whole += piece;
    piece.clear();
    ++pieces;
  }
  EXPECT_GT(pieces, 8u);
  // Every family's lines come together, after its one TYPE line.
  std::istringstream lines(whole);
  std::string line;
  std::map<std::string, int> type_lines;
  std::string current;
  std::set<std::string> finished;
  while (std::getline(lines, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      std::string name = line.substr(7, line.find(' ', 7) - 7);
      ++type_lines[name];
      if (!current.empty()) finished.insert(current);
      current = name;
      continue;
    }
    if (line.rfind('#', 0) == 0) continue;
    std::string name = line.substr(0, line.find('{'));
    EXPECT_EQ(name, current) << line;
    EXPECT_FALSE(finished.contains(name)) << line;
  }
  for (const auto& [name, count] : type_lines) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(type_lines.size(), 8u);
  EXPECT_THAT(whole, ::testing::HasSubstr("\nzkcore_legs{state=\"down\"} 500\nzkcore_legs{state=\"flapping\"} 0\n"));
  EXPECT_THAT(whole, ::testing::HasSubstr("\nzkcore_legs{state=\"up\"} 2000\n"));
  EXPECT_THAT(whole, ::testing::HasSubstr("\nzkcore_leg_report_age_seconds{leg=\"2500\",node=\"bonder\"} 30\n"));
}

}  // namespace
