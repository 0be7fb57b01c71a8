#include "zkcore_leg/platform/store/postgres/pg_array.h"

#include <strings.h>

#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::platform::postgres {
namespace {

[[noreturn]] void malformed(std::string_view why) {
  throw StoreError("cannot read a PostgreSQL text array: " + std::string(why));
}

class ArrayReader {
 public:
  explicit ArrayReader(std::string_view literal) : text_(literal) {}

  TextArray read() {
    if (text_.starts_with('[')) malformed("arrays with explicit bounds are not supported");
    expect('{');
    TextArray out;
    if (peek() == '}') {
      ++pos_;
      return finish(std::move(out));
    }
    while (true) {
      if (peek() == '{') malformed("only one-dimensional arrays are supported");
      out.push_back(peek() == '"' ? quoted_element() : unquoted_element());
      char separator = take();
      if (separator == '}') return finish(std::move(out));
      if (separator != ',') malformed("expected ',' or '}' after an element");
    }
  }

 private:
  // Looks without consuming. At the end it gives NUL, which matches no delimiter, so the caller
  // goes on to take(), which reports the unterminated array.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  char take() {
    if (pos_ >= text_.size()) malformed("unterminated array");
    return text_[pos_++];
  }

  void expect(char c) {
    if (take() != c) malformed(std::string("expected '") + c + "'");
  }

  // Runs once the closing brace is consumed, so "{a}b" is refused here.
  TextArray finish(TextArray out) const {
    if (pos_ != text_.size()) malformed("trailing text after the array");
    return out;
  }

  std::string quoted_element() {
    expect('"');
    std::string element;
    for (char c = take(); c != '"'; c = take()) {
      // The character after a backslash is taken as it stands and skips the loop's test, so an
      // escaped quote does not end the element.
      element += c == '\\' ? take() : c;
    }
    return element;
  }

  std::string unquoted_element() {
    std::string element;
    bool escaped = false;
    while (peek() != ',' && peek() != '}') {
      char c = take();
      if (c == '"' || c == '{') malformed("unexpected character in an unquoted element");
      if (c == '\\') {
        escaped = true;
        c = take();
      }
      element += c;
    }
    if (element.empty()) malformed("empty unquoted element");
    // A bare NULL in any letter case means a null, but one with a backslash in it is the plain
    // word, as is a quoted one.
    if (!escaped && strcasecmp(element.c_str(), "NULL") == 0) malformed("NULL elements are not supported");
    return element;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string format_array_literal(const TextArray& elements) {
  std::string out = "{";
  for (const std::string& element : elements) {
    if (element.find('\0') != std::string::npos) throw StoreError("a text array element holds a NUL byte");
    // Each element adds at least its two quotes, so a size above 1 means one was already written,
    // even an empty one.
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : element) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

TextArray parse_array_literal(std::string_view literal) { return ArrayReader(literal).read(); }

}  // namespace zkcore::platform::postgres
