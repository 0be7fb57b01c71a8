#include "zkcore_leg/platform/orm/field.h"

#include <algorithm>

namespace zkcore::platform {

std::string Field::label() const {
  if (!options.verbose_name.empty()) return options.verbose_name;
  std::string out = name;
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace zkcore::platform
