/*
 * Looks up environment variables through std::getenv; an unset variable and one set to nothing
 * look the same to callers.
 */
#include "support/environment.h"

#include <cstdlib>

namespace test_support {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace test_support
