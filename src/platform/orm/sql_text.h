#pragma once
// Small helpers for writing SQL text from identifiers the record layer owns
// (table and column names). Values never go into SQL text: they are bound.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline std::string join(const std::vector<std::string>& parts, std::string_view separator = ", ") {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// "?, ?, ?" for `count` bound values.
inline std::string placeholder_list(std::size_t count) { return join(std::vector<std::string>(count, "?")); }

}  // namespace platform
