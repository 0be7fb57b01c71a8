#include "zkcore_leg/platform/orm/json_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace zkcore::platform {
namespace {

using Json = nlohmann::ordered_json;

struct Position {
  std::size_t line;
  std::size_t column;
};

// The line and column after `read` bytes of `text`, as the parser counts
// them: a new line starts after each '\n', and the end of the text counts
// as one more byte read.
Position position_after(std::string_view text, std::size_t read) {
  std::string_view head = text.substr(0, std::min(read, text.size()));
  std::size_t line_start = head.rfind('\n') == std::string_view::npos ? 0 : head.rfind('\n') + 1;
  return {1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')), read - line_start};
}

// The offset of the bracket that opens the first array or object deeper than
// `max_depth`, in a text that is valid JSON up to that bracket.
std::size_t offset_past_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// The parser's reason for refusing a text, without the text it quotes:
// "[json.exception.parse_error.101] parse error at line 1, column 14: syntax
// error while parsing value - invalid string: missing closing quote; last
// read: '"secr'" gives "syntax error while parsing value - invalid string:
// missing closing quote"; a number too large ("number overflow parsing
// '1e999'") gives "number overflow".
std::string reason_of(const Json::exception& error, const std::string& last_token) {
  if (error.id == 406) return "number overflow";
  std::string reason = error.what();
  if (auto id_end = reason.find("] "); id_end != std::string::npos) reason.erase(0, id_end + 2);
  if (reason.starts_with("parse error")) reason.erase(0, reason.find(": ") + 2);
  const std::string quoted = "; last read: '" + last_token + "'";
  if (auto at = reason.find(quoted); at != std::string::npos) reason.erase(at, quoted.size());
  return reason;
}

// Builds the value from the parser's events, as the library's own builder
// does, and stops at the first array or object past the depth limit.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool key(Json::string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool start_object(std::size_t) { return enter(Json::object()); }
  bool start_array(std::size_t) { return enter(Json::array()); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t read, const std::string& last_token, const Json::exception& error) {
    error_ = {read, reason_of(error, last_token)};
    return false;
  }

  // After a parse that failed: the error, given the text that was parsed.
  JsonTextError failure(std::string_view text) const {
    if (error_) {
      Position at = position_after(text, error_->first);
      return JsonTextError(at.line, at.column, error_->second);
    }
    Position at = position_after(text, offset_past_depth(text, max_depth_) + 1);
    return JsonTextError(at.line, at.column, max_depth_, too_deep_path_);
  }

  Json& result() { return root_; }

 private:
  struct Open {
    Json* container;
    std::string key;  // of the member being read, when the container is an object
  };

  Json& place(Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Open& top = open_.back();
    if (top.container->is_array()) {
      top.container->push_back(std::move(value));
      return top.container->back();
    }
    return (*top.container)[top.key] = std::move(value);
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool enter(Json container) {
    if (open_.size() == max_depth_) {
      too_deep_path_ = path_to_next();
      return false;
    }
    open_.push_back({&place(std::move(container)), {}});
    return true;
  }

  bool leave() {
    open_.pop_back();
    return true;
  }

  // The keys and indices down to the value about to be read.
  std::vector<std::string> path_to_next() const {
    std::vector<std::string> out;
    for (std::size_t level = 0; level < open_.size(); ++level) {
      const Open& open = open_[level];
      if (open.container->is_object()) {
        out.push_back(open.key);
      } else {
        // Below the innermost level, the member being read is already placed.
        std::size_t placed = level + 1 < open_.size() ? 1 : 0;
        out.push_back(std::to_string(open.container->size() - placed));
      }
    }
    return out;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Open> open_;
  std::optional<std::pair<std::size_t, std::string>> error_;
  std::vector<std::string> too_deep_path_;
};

}  // namespace

JsonTextError::JsonTextError(std::size_t line, std::size_t column, std::string reason)
    : std::invalid_argument(fmt::format("parse error at line {}, column {}: {}", line, column, reason)),
      line_(line),
      column_(column),
      reason_(std::move(reason)) {}

JsonTextError::JsonTextError(std::size_t line, std::size_t column, std::size_t max_depth, std::vector<std::string> path)
    : JsonTextError(line, column, fmt::format("nested deeper than {} levels", max_depth)) {
  too_deep_ = true;
  max_depth_ = max_depth;
  path_ = std::move(path);
}

Json parse_json(std::string_view text, std::size_t max_depth) {
  BoundedBuilder builder(max_depth);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw builder.failure(text);
  return std::move(builder.result());
}

}  // namespace zkcore::platform
