#pragma once
// Where the hosts of a test process write their log lines. With
// LEGCTL_TEST_LOG_DIR set (the test run sets it), every line at every level
// goes to a file of this process's own in that directory, so that one scan
// after all suites have run sees each line they wrote (the secrets scan).
// Without it, the options are left as they are.

#include "zkcore_leg/platform/host/host.h"

namespace test_support {

zkcore::platform::HostOptions with_test_log(zkcore::platform::HostOptions options);

}  // namespace test_support
