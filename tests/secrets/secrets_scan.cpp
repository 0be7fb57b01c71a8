// Scans every log line the test suites wrote (the files in LOG_DIR, see
// support/test_log.h) for the secrets of the given fixture files: the value
// of every field named "password", "apn_password" or "sim_pin", and the
// secrets the suites use of their own (support/fixture_secrets.h). Fails
// when one appears, naming the file and line, and when there are no log
// lines at all, so that a run that logged nowhere cannot pass.
//
//   secrets_scan LOG_DIR FIXTURE...

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/fixture_secrets.h"

namespace {

const std::set<std::string> kSecretFields = {"password", "apn_password", "sim_pin"};

void collect_secrets(const std::string& fixture, std::set<std::string>& secrets) {
  for (const auto& record : nlohmann::json::parse(std::ifstream(fixture))) {
    const nlohmann::json fields = record.value("fields", nlohmann::json::object());
    for (const auto& [name, value] : fields.items()) {
      if (kSecretFields.contains(name) && value.is_string() && !value.get<std::string>().empty()) {
        secrets.insert(value.get<std::string>());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: secrets_scan LOG_DIR FIXTURE...\n";
    return 2;
  }
  std::set<std::string> secrets(std::begin(test_support::kFixtureSecrets), std::end(test_support::kFixtureSecrets));
  for (int i = 2; i < argc; ++i) collect_secrets(argv[i], secrets);

  std::size_t lines = 0, leaks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream log(entry.path());
    std::string line;
    for (std::size_t number = 1; std::getline(log, line); ++number, ++lines) {
      for (const std::string& secret : secrets) {
        if (line.find(secret) == std::string::npos) continue;
        std::cerr << entry.path().string() << ":" << number << ": holds the secret \"" << secret << "\"\n";
        ++leaks;
      }
    }
  }
  std::cout << "scanned " << lines << " log lines for " << secrets.size() << " secrets: " << leaks << " found\n";
  if (lines == 0) {
    std::cerr << "no log lines to scan in " << argv[1] << "\n";
    return 1;
  }
  return leaks == 0 ? 0 : 1;
}
