#pragma once
// Reading many legs a chunk at a time, so that the records held at once stay
// bounded whatever the size of the fleet.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::app {

// Legs read at once by a bulk read.
inline constexpr std::size_t kLegsPerChunk = 2000;

// Calls `visit` with each run of at most kLegsPerChunk of `ids`, in order.
void for_each_chunk(const std::vector<std::int64_t>& ids, const std::function<void(std::vector<std::int64_t>)>& visit);

// The legs of `ids` as the lists and the metrics read them: the bulk load
// with of each report its live state and its times, and the interfaces of
// the interface legs (what their text forms name), in one query for all.
// A leg that is gone is left out.
std::vector<std::shared_ptr<zkcore::leg::Leg>> load_listed_legs(zkcore::platform::Session& session,
                                                                std::vector<std::int64_t> ids);

}  // namespace zkcore::app
