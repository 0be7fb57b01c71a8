#pragma once
// Reading many legs a chunk at a time, so that the records held at once stay
// bounded whatever the size of the fleet.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zkcore::app {

// Legs read at once by a bulk read.
inline constexpr std::size_t kLegsPerChunk = 2000;

// Calls `visit` with each run of at most kLegsPerChunk of `ids`, in order.
void for_each_chunk(const std::vector<std::int64_t>& ids, const std::function<void(std::vector<std::int64_t>)>& visit);

}  // namespace zkcore::app
