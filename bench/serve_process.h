#pragma once
// What the benchmarks of legctl serve share: a legctl run for its output, a
// fixture of interface legs, a running `legctl serve`, and the helpers of
// their figures.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// An integer of the environment, or `fallback` when it is unset or empty.
int env_int(const char* name, int fallback);

// Runs legctl with `args` on `url` and returns its stdout; throws when it fails.
std::string legctl(const std::string& url, const std::vector<std::string>& args);

// A fixture of `count` interface legs on the example bond's eth0, ids from
// 1000, each with `note`.
std::string legs_fixture(int count, const std::string& note);

// The value below which a share `p` of `values` lies (0 for none).
double percentile(std::vector<double> values, double p);

// `legctl serve` on `url` on a free port, stopped with SIGTERM at the end.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& url);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace bench
