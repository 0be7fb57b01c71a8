/*
 * Measures how many single-character edits separate a name from each candidate and returns the
 * nearest one within a limit that grows with the name's length.
 */
#include "zkcore_leg/platform/services/closest_name.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace zkcore::platform {
namespace {

// The cast matters: toupper() is undefined for negative char values.
char folded(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Levenshtein distance over case-folded characters, with one row of the
// table kept.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Starts as the distances from an empty `a`: reaching j characters of `b` takes j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t substituted = diagonal + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1);
      // Keeps the previous row's value before it is overwritten, since the next column's
      // substitution builds on it.
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substituted});
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> closest_name(std::string_view name, const std::vector<std::string_view>& candidates) {
  // "LOG_LEVL", "log_level", "TUNEL_PORT_START", "shw", but not an unrelated
  // word.
  const std::size_t tolerated = std::max<std::size_t>(2, name.size() / 3);
  std::optional<std::string> best;
  // One above the limit, so that the strict comparison below accepts a distance equal to it.
  std::size_t best_distance = tolerated + 1;
  for (std::string_view candidate : candidates) {
    std::size_t distance = edit_distance(name, candidate);
    if (distance < best_distance) {
      best = std::string(candidate);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace zkcore::platform
