/*
 * Splits a raw request target at its first "?" into a path and a query, and percent-decodes the
 * pieces only after they are split. parse_target cuts on "/", "&" and "=" in the raw text and
 * hands each piece to percent_decoded, so an escaped separator stays inside its piece: "/a%2Fb" is
 * one segment, "a/b". The path member itself stays undecoded.
 */
#include "serve/request_target.h"

#include <charconv>
#include <string_view>

#include "zkcore_leg/app/input_error.h"

namespace zkcore::serve {
namespace {

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // from_chars stops at the first character that is not a hex digit, so both must have been
      // consumed: "%4G" ends one character early and is refused.
      if (error != std::errc() || end != text.data() + i + 3)
        throw app::InputError("malformed percent escape in the URL");
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

RequestTarget parse_target(const std::string& target) {
  RequestTarget out;
  std::size_t question = target.find('?');
  out.path = target.substr(0, question);
  std::string_view path = out.path;
  while (!path.empty()) {
    path.remove_prefix(1);
    std::size_t slash = path.find('/');
    out.segments.push_back(percent_decoded(path.substr(0, slash)));
    // The slash stays in front for the next round's remove_prefix, so "/a/" gives "a" and then an
    // empty segment.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  if (question == std::string::npos) return out;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t equals = pair.find('=');
    std::string name = percent_decoded(pair.substr(0, equals));
    out.query[name] = equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1));
    out.parameters.emplace_back(name, out.query[name]);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return out;
}

}  // namespace zkcore::serve
