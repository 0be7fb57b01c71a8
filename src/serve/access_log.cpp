#include "serve/access_log.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zkcore::serve {

AccessLog::AccessLog(std::string path, zkcore::platform::LogFormat format, const zkcore::platform::Clock& clock)
    : path_(std::move(path)), format_(format), clock_(clock), file_(open()) {
  if (!file_) throw std::runtime_error("cannot open the access log " + path_);
}

AccessLog::~AccessLog() {
  if (file_ && file_ != stderr) std::fclose(file_);
}

std::FILE* AccessLog::open() const {
  if (path_.empty()) return stderr;
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "a");
  if (!file) ::close(fd);
  return file;
}

void AccessLog::reopen() {
  if (path_.empty()) return;
  std::FILE* file = open();
  if (!file) return;
  std::lock_guard lock(mutex_);
  std::fclose(file_);
  file_ = file;
}

void AccessLog::write(const HttpRequest& request, const HttpResponse& response, double seconds) {
  std::string path = request.target.substr(0, request.target.find('?'));
  std::string token = response.token_id.empty() ? "-" : response.token_id;
  std::string time = zkcore::platform::format_timestamp(clock_.now());
  std::string line;
  if (format_ == zkcore::platform::LogFormat::json) {
    nlohmann::ordered_json object = {{"time", time},        {"method", request.method},
                                     {"path", path},        {"status", response.status},
                                     {"duration", seconds}, {"token", token}};
    line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    line = fmt::format("{} {} {} {} {:.6f} {}\n", time, request.method, path, response.status, seconds, token);
  }
  std::lock_guard lock(mutex_);
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

}  // namespace zkcore::serve
