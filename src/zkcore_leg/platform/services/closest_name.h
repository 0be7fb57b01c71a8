#pragma once
// The likely intended name of a misspelt one, for "did you mean" messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkcore::platform {

// The candidate closest to `name` by edit distance, ignoring letter case,
// when it is close enough to be a likely misspelling (a third of the name may
// be wrong, two characters at least); otherwise none. The first of equally
// close candidates wins.
std::optional<std::string> closest_name(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace zkcore::platform
