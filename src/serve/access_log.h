#pragma once
// The access log of legctl serve: one line per answered request with the
// method, the path (without its query, which may hold names), the status,
// the duration and the public id of the token ("-" for none; never the
// token itself). Text, or JSON lines:
//   2026-12-24T10:00:00.123456Z GET /v1/legs 200 0.004213 3f2a9c01be47
//   {"time":"...","method":"GET","path":"/v1/legs","status":200,"duration":0.004213,"token":"3f2a9c01be47"}
// Thread-safe: a line is written whole, in one write. `reopen` (on SIGHUP)
// opens the file again, for log rotation.
//
// A line that cannot be written (a full disk, the file-size limit) is
// dropped and counted; the service's log says so at the first and then at
// most once a minute, with the count so far.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "serve/http_exchange.h"
#include "zkcore_leg/platform/services/clock.h"
#include "zkcore_leg/platform/services/logging.h"

namespace zkcore::serve {

class AccessLog {
 public:
  // Appends to `path` (created owner-only when missing), or writes to
  // standard error for "". Throws std::runtime_error when the file cannot
  // be opened.
  AccessLog(std::string path, zkcore::platform::LogFormat format, const zkcore::platform::Clock& clock,
            zkcore::platform::Logger logger);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Returns false when the line was dropped.
  bool write(const HttpRequest& request, const HttpResponse& response, double seconds);
  // Keeps the old file when the new one cannot be opened.
  void reopen();

 private:
  int open() const;
  void dropped(int error);

  std::string path_;
  zkcore::platform::LogFormat format_;
  const zkcore::platform::Clock& clock_;
  zkcore::platform::Logger logger_;
  std::mutex mutex_;
  int fd_;
  std::int64_t dropped_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

}  // namespace zkcore::serve
