/*
 * Sends a host's log to a per-process file when the log directory variable is set and not empty.
 * with_test_log gets the file from process_log, which hands out the same one on later calls.
 */
#include "support/test_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {
namespace {

// Opened once per process and never closed: hosts may log until exit.
std::FILE* process_log(const char* directory) {
  // The first caller's directory decides the path, ending in 4242.log for process 4242. A throw
  // leaves the variable uninitialized, so the next call tries again.
  static std::FILE* file = [directory] {
    const std::string path = std::string(directory) + "/" + std::to_string(getpid()) + ".log";
    std::FILE* opened = std::fopen(path.c_str(), "a");
    if (opened == nullptr) throw std::runtime_error("cannot open the test log " + path);
    return opened;
  }();
  return file;
}

}  // namespace

zkcore::platform::HostOptions with_test_log(zkcore::platform::HostOptions options) {
  if (const char* directory = std::getenv("LEGCTL_TEST_LOG_DIR"); directory != nullptr && *directory != '\0') {
    options.log_output = process_log(directory);
    options.log_level = zkcore::platform::LogLevel::debug;
  }
  return options;
}

}  // namespace test_support
