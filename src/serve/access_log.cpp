/*
 * Formats each answered request as one line and appends it to a file, or to standard error when
 * the path is empty. Lines are built before the mutex is taken; it guards the descriptor, which
 * reopen swaps, and the drop count and warning time that `dropped` updates.
 */
#include "serve/access_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zkcore::serve {

namespace {

constexpr std::chrono::seconds kDropWarningInterval{60};

}  // namespace

// open() reads path_, so path_ must stay declared before fd_: members are initialised in
// declaration order.
AccessLog::AccessLog(std::string path, zkcore::platform::LogFormat format, const zkcore::platform::Clock& clock,
                     zkcore::platform::Logger logger)
    : path_(std::move(path)), format_(format), clock_(clock), logger_(std::move(logger)), fd_(open()) {
  if (fd_ < 0) throw std::runtime_error("cannot open the access log " + path_);
}

AccessLog::~AccessLog() {
  if (fd_ != STDERR_FILENO) ::close(fd_);
}

int AccessLog::open() const {
  if (path_.empty()) return STDERR_FILENO;
  // O_APPEND puts each write at the file's current end, even after another process has truncated
  // it.
  return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void AccessLog::reopen() {
  if (path_.empty()) return;
  // Opened before locking, so writers do not wait for it.
  int fd = open();
  if (fd < 0) return;
  // Closing and swapping under the mutex keeps a writer from using a closed descriptor.
  std::lock_guard lock(mutex_);
  ::close(fd_);
  fd_ = fd;
}

// Called with the mutex held.
void AccessLog::dropped(int error) {
  ++dropped_;
  auto now = std::chrono::steady_clock::now();
  // Drops at 0, 20 and 61 seconds warn at 0 and 61, the second time with a count of 3.
  if (last_warning_ && now - *last_warning_ < kDropWarningInterval) return;
  last_warning_ = now;
  logger_.warning("cannot write the access log {}: {}; {} line(s) dropped so far",
                  path_.empty() ? "(standard error)" : path_, std::strerror(error), dropped_);
}

bool AccessLog::write(const HttpRequest& request, const HttpResponse& response, double seconds) {
  std::string path = request.target.substr(0, request.target.find('?'));
  std::string token = response.token_id.empty() ? "-" : response.token_id;
  std::string time = zkcore::platform::format_timestamp(clock_.now());
  std::string line;
  if (format_ == zkcore::platform::LogFormat::json) {
    nlohmann::ordered_json object = {{"time", time},        {"method", request.method},
                                     {"path", path},        {"status", response.status},
                                     {"duration", seconds}, {"token", token}};
    // Invalid UTF-8 is replaced; the default handler would throw.
    line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    line = fmt::format("{} {} {} {} {:.6f} {}\n", time, request.method, path, response.status, seconds, token);
  }
  std::lock_guard lock(mutex_);
  ssize_t written = 0;
  do {
    written = ::write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as ENOSPC.
  if (written == static_cast<ssize_t>(line.size())) return true;
  // A short write leaves part of a line; the line counts as dropped.
  dropped(written < 0 ? errno : ENOSPC);
  return false;
}

}  // namespace zkcore::serve
