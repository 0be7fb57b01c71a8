#include "zkcore_leg/app/leg_chunks.h"

#include <algorithm>

namespace zkcore::app {

void for_each_chunk(const std::vector<std::int64_t>& ids, const std::function<void(std::vector<std::int64_t>)>& visit) {
  for (std::size_t begin = 0; begin < ids.size(); begin += kLegsPerChunk) {
    std::size_t end = std::min(ids.size(), begin + kLegsPerChunk);
    visit(std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                    ids.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace zkcore::app
