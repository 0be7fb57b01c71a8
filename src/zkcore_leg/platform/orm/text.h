#pragma once
// Joining texts, for messages and generated SQL alike.

#include <string>
#include <string_view>
#include <vector>

namespace zkcore::platform {

inline std::string join(const std::vector<std::string>& parts, std::string_view separator = ", ") {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace zkcore::platform
