#include "serve/process_limits.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <csignal>

namespace zkcore::serve {
namespace {

// Descriptors the process holds beside connections: standard streams, the
// access log, the listening socket, the event loop's own, the cache's and
// the lock's store connections, libraries' files.
constexpr long kOwnDescriptors = 64;

}  // namespace

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

long raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

std::optional<std::string> descriptor_shortage(long descriptors, int connections, int store_connections) {
  long needed = static_cast<long>(connections) + store_connections + kOwnDescriptors;
  if (descriptors < 0 || descriptors >= needed) return std::nullopt;
  return fmt::format(
      "the limit on open files is {} (its hard limit), and SERVE_MAX_CONNECTIONS {} with {} store connections "
      "need about {}: connections beyond the limit wait to be accepted; raise the limit (LimitNOFILE= of the "
      "systemd unit, ulimit -n) or lower SERVE_MAX_CONNECTIONS",
      descriptors, connections, store_connections, needed);
}

}  // namespace zkcore::serve
