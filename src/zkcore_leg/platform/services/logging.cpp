#include "zkcore_leg/platform/services/logging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
  }
  throw std::invalid_argument("unknown log level");
}

// spdlog's levels outside ours (trace, critical) are never produced here;
// they fold into the nearest one.
LogLevel from_spdlog(spdlog::level::level_enum level) {
  if (level <= spdlog::level::debug) return LogLevel::debug;
  if (level == spdlog::level::info) return LogLevel::info;
  if (level == spdlog::level::warn) return LogLevel::warning;
  return LogLevel::error;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  return "error";
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// A message on one line: line breaks written as "\n" and "\r", so that no
// text inside a message can start a line of its own.
std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_line(LogFormat format, std::string_view time, const LogRecord& record) {
  if (format == LogFormat::text) {
    return fmt::format("{} {} {}: {}\n", time, upper(level_name(record.level)), record.logger,
                       one_line(record.message));
  }
  nlohmann::ordered_json line{
      {"time", time}, {"level", level_name(record.level)}, {"logger", record.logger}, {"message", record.message}};
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

// The one output stream of a Logging: formats each message into a line,
// writes it, and hands a record to every live capture. spdlog's base sink
// holds a mutex around each call, which keeps lines and captures in order.
class LogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogSink(LogFormat format, std::FILE* out) : format_(format), out_(out) {}

  void add_capture(std::weak_ptr<LogCapture> capture) {
    std::lock_guard lock(mutex_);
    captures_.push_back(std::move(capture));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LogRecord record{std::string(msg.logger_name.data(), msg.logger_name.size()), from_spdlog(msg.level),
                     std::string(msg.payload.data(), msg.payload.size())};
    std::string time = format_timestamp(std::chrono::floor<std::chrono::microseconds>(msg.time));
    std::string line = format_line(format_, time, record);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    std::erase_if(captures_, [](const std::weak_ptr<LogCapture>& c) { return c.expired(); });
    for (const auto& weak : captures_) {
      if (auto capture = weak.lock()) capture->add(record);
    }
  }

  void flush_() override { std::fflush(out_); }

 private:
  LogFormat format_;
  std::FILE* out_;
  std::vector<std::weak_ptr<LogCapture>> captures_;
};

LogLevel parse_log_level(std::string_view text) {
  if (text == "debug") return LogLevel::debug;
  if (text == "info") return LogLevel::info;
  if (text == "warning" || text == "warn") return LogLevel::warning;
  if (text == "error") return LogLevel::error;
  throw std::invalid_argument(
      fmt::format("unknown log level {:?} (expected \"debug\", \"info\", \"warning\" or \"error\")", text));
}

LogFormat parse_log_format(std::string_view text) {
  if (text == "text") return LogFormat::text;
  if (text == "json") return LogFormat::json;
  throw std::invalid_argument(fmt::format("unknown log format {:?} (expected \"text\" or \"json\")", text));
}

const std::string& Logger::name() const { return logger_->name(); }

bool Logger::enabled(LogLevel level) const { return logger_->should_log(to_spdlog(level)); }

void Logger::log(LogLevel level, std::string_view message) const {
  logger_->log(to_spdlog(level), spdlog::string_view_t(message));
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<LogRecord> LogCapture::of(std::string_view logger) const {
  std::lock_guard lock(mutex_);
  std::vector<LogRecord> result;
  for (const LogRecord& record : records_) {
    if (record.logger == logger) result.push_back(record);
  }
  return result;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void LogCapture::add(LogRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

Logging::Logging(LogLevel level, LogFormat format, std::FILE* out)
    : sink_(std::make_shared<LogSink>(format, out)), level_(level) {}

Logger Logging::logger(std::string name) {
  std::lock_guard lock(mutex_);
  if (auto it = loggers_.find(name); it != loggers_.end()) return it->second;
  // Made by hand and never registered with spdlog's global registry, so that
  // several Logging objects (one per Host, several in tests) may each have a
  // logger of the same name.
  auto logger = std::make_shared<spdlog::logger>(name, sink_);
  logger->set_level(to_spdlog(level_));
  return loggers_.emplace(std::move(name), Logger(std::move(logger))).first->second;
}

void Logging::set_level(LogLevel level) {
  std::lock_guard lock(mutex_);
  level_ = level;
  for (auto& [name, logger] : loggers_) logger.logger_->set_level(to_spdlog(level));
}

LogLevel Logging::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

std::shared_ptr<LogCapture> Logging::capture() {
  auto capture = std::make_shared<LogCapture>();
  sink_->add_capture(capture);
  return capture;
}

}  // namespace zkcore::platform
