#pragma once
// Small helpers for writing SQL text from identifiers the record layer owns
// (table and column names). Values never go into SQL text: they are bound.

#include <string>
#include <vector>

#include "zkcore_leg/platform/orm/text.h"

namespace zkcore::platform {

// "?, ?, ?" for `count` bound values.
inline std::string placeholder_list(std::size_t count) { return join(std::vector<std::string>(count, "?")); }

}  // namespace zkcore::platform
