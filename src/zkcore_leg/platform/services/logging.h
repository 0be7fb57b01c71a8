#pragma once
// Named loggers, one line per message, in text for people or JSON for log
// collectors.
//
// A `Logging` is the host's logger factory (one per Host): it owns the output
// stream's format and the level every one of its loggers filters by. A
// `Logger` is a cheap copyable handle to one named logger; handles for the
// same name share the logger, and a handle stays usable after its `Logging`
// is gone. Everything here is thread-safe; a line is written whole, never
// interleaved with another thread's.
//
// Lines, in UTC with microseconds:
//   text: 2026-12-22T16:02:37.123456Z INFO zkcore.models.leg: Added leg 5
//   json: {"time":"2026-12-22T16:02:37.123456Z","level":"info","logger":"zkcore.models.leg","message":"Added leg 5"}
// A JSON line is always one valid JSON object: the message is escaped, and
// bytes that are not valid UTF-8 are replaced by U+FFFD.
//
// Never log a secret: nothing here can tell one from other text.

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace zkcore::platform {

enum class LogLevel { debug, info, warning, error };
enum class LogFormat { text, json };

// "debug", "info", "warning" (or "warn"), "error". Throws
// std::invalid_argument naming the text and the accepted ones.
LogLevel parse_log_level(std::string_view text);
// "text", "json". Throws std::invalid_argument likewise.
LogFormat parse_log_format(std::string_view text);

class Logger {
 public:
  const std::string& name() const;
  // Whether a message at `level` would be written (the `Logging`'s level at
  // the moment of the call).
  bool enabled(LogLevel level) const;
  // Writes `message` as it is, if `level` is enabled.
  void log(LogLevel level, std::string_view message) const;

  // Format with fmt and write; below the level, nothing is formatted.
  template <class... A>
  void debug(fmt::format_string<A...> format, A&&... args) const {
    write(LogLevel::debug, format, std::forward<A>(args)...);
  }
  template <class... A>
  void info(fmt::format_string<A...> format, A&&... args) const {
    write(LogLevel::info, format, std::forward<A>(args)...);
  }
  template <class... A>
  void warning(fmt::format_string<A...> format, A&&... args) const {
    write(LogLevel::warning, format, std::forward<A>(args)...);
  }
  template <class... A>
  void error(fmt::format_string<A...> format, A&&... args) const {
    write(LogLevel::error, format, std::forward<A>(args)...);
  }

 private:
  friend class Logging;
  explicit Logger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

  template <class... A>
  void write(LogLevel level, fmt::format_string<A...> format, A&&... args) const {
    if (enabled(level)) log(level, fmt::format(format, std::forward<A>(args)...));
  }

  std::shared_ptr<spdlog::logger> logger_;
};

class LogSink;

struct LogRecord {
  std::string logger;
  LogLevel level;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

// What a `Logging` wrote while this object lived (see `Logging::capture`), in
// order. Thread-safe.
class LogCapture {
 public:
  std::vector<LogRecord> records() const;
  // The records of the logger named `logger`.
  std::vector<LogRecord> of(std::string_view logger) const;
  void clear();

 private:
  friend class LogSink;  // the output stream of a Logging, which adds the records
  void add(LogRecord record);

  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

class Logging {
 public:
  // Writes to `out`, which must stay open as long as any logger of this
  // `Logging` may write (it is not closed here).
  explicit Logging(LogLevel level, LogFormat format, std::FILE* out = stderr);
  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  // The logger named `name`: the same one for every call with that name.
  Logger logger(std::string name);

  void set_level(LogLevel level);
  LogLevel level() const;

  // Starts recording every line written from now on (each one that passes
  // the level) into the returned object, until it is destroyed. Several
  // captures may be active at once; each gets every line.
  std::shared_ptr<LogCapture> capture();

 private:
  std::shared_ptr<LogSink> sink_;
  mutable std::mutex mutex_;
  LogLevel level_;
  std::map<std::string, Logger, std::less<>> loggers_;
};

}  // namespace zkcore::platform
