#pragma once
// Spans of time as people read them: "45s", "5m 3s", "2h 4m", "3d 2h".

#include <cstdint>
#include <string>

namespace zkcore::app {

// `seconds` in the two largest units; a negative span reads "in 5s" (a time
// ahead of the clock).
std::string duration_text(std::int64_t seconds);

}  // namespace zkcore::app
