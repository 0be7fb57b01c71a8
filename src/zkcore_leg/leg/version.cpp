/*
 * Returns ZKCORE_LEG_VERSION as a view, so the caller frees nothing.
 */
#include "zkcore_leg/version.h"

namespace zkcore::leg {

std::string_view version() { return ZKCORE_LEG_VERSION; }

}  // namespace zkcore::leg
