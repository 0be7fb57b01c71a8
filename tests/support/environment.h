#pragma once
// The environment the test run sets (scripts/test-services, CTest).

#include <string>

namespace test_support {

// The value of the environment variable `name`, or "" when it is not set.
std::string env(const char* name);

}  // namespace test_support
