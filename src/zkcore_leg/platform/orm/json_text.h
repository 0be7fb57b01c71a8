#pragma once
// Reading JSON texts that come from outside: fixture files, JSON field
// values given on the command line or in node reports, and JSON documents
// read back from the store all come in through parse_json.
//
// The nesting depth is bounded. The parser underneath keeps its nesting on
// the heap, but dumping, copying and comparing a value recurse once per
// level, so a document nested tens of thousands deep would overflow the
// stack, and PostgreSQL refuses one nested some ten thousand deep with an
// error of its own. kMaxJsonDepth levels are far more than any real document
// needs, and both stores keep a document that deep.
//
// An error gives the place (line and column) and the reason, never the text
// itself: the text may hold a secret.
//
// Thread-safe: no state is shared between calls.

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zkcore::platform {

// The most arrays and objects a JSON value may nest: `[]` is one level,
// `{"a": [1]}` two, a number or text none.
inline constexpr std::size_t kMaxJsonDepth = 256;

// A JSON text that cannot be read: malformed, a number too large for any
// number type, or nested too deeply. what() is "parse error at line L,
// column C: REASON".
class JsonTextError : public std::invalid_argument {
 public:
  // A malformed text, or a number too large.
  JsonTextError(std::size_t line, std::size_t column, std::string reason);
  // A text nesting deeper than `max_depth`, first at `path`.
  JsonTextError(std::size_t line, std::size_t column, std::size_t max_depth, std::vector<std::string> path);

  // Where reading stopped, counted from 1 (columns in bytes, as read).
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // "syntax error while parsing object - unexpected '}'; expected string
  // literal", "number overflow", "nested deeper than 256 levels".
  const std::string& reason() const { return reason_; }
  // Whether the text nests deeper than allowed; the value is otherwise valid
  // JSON as far as it was read.
  bool too_deep() const { return too_deep_; }
  // For a text nested too deeply: the depth it went past.
  std::size_t max_depth() const { return max_depth_; }
  // For a text nested too deeply: the object keys and array indices (from 0,
  // in decimal) from the top down to the array or object that would go one
  // level too deep ({"a": [[0, [[]]]]} at depth 3: "a", "0", "1").
  const std::vector<std::string>& path() const { return path_; }

 private:
  std::size_t line_;
  std::size_t column_;
  std::string reason_;
  bool too_deep_ = false;
  std::size_t max_depth_ = 0;
  std::vector<std::string> path_;
};

// The JSON value of `text`: one value with only whitespace around it, nesting
// at most `max_depth` arrays and objects. Keys keep their order; a key given
// twice keeps its first place and its last value. Reads without recursion.
// Throws JsonTextError.
nlohmann::ordered_json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace zkcore::platform
