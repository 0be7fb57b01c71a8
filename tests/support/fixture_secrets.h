#pragma once
// The secrets the test suites give their records (PPPoE passwords, SIM PINs,
// access point passwords). Tests that need a secret take it from here, so
// that the secrets scan (tests/secrets) knows every one to look for in the
// log lines the suites wrote. Each is distinctive enough not to turn up in a
// log line by chance.

namespace test_support {

inline constexpr const char* kPppoePassword = "pppoe-Secret-7f3b";
inline constexpr const char* kSimPin = "90417263";
inline constexpr const char* kApnPassword = "apn-Secret-c91e";

inline constexpr const char* kFixtureSecrets[] = {kPppoePassword, kSimPin, kApnPassword};

}  // namespace test_support
