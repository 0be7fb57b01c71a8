/*
 * Picks the route of a request by comparing its decoded segments with each route's pattern, in
 * table order. match_route fixes on the first pattern that matches, then reads the rest of the
 * table only for routes with that same pattern, gathering their methods for a 405. A literal
 * pattern therefore has to stand before a placeholder pattern that would match the same path.
 */
#include "serve/route_table.h"

#include "serve/page_files.h"

namespace zkcore::serve {
namespace {

// The segments of a pattern, split as a request's path is: "/" is one
// empty segment.
std::vector<std::string_view> pattern_segments(std::string_view pattern) {
  std::vector<std::string_view> out;
  while (!pattern.empty()) {
    pattern.remove_prefix(1);
    std::size_t slash = pattern.find('/');
    out.push_back(pattern.substr(0, slash));
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  }
  return out;
}

bool is_placeholder(std::string_view segment) { return segment.starts_with('{') && segment.ends_with('}'); }

bool placeholder_matches(std::string_view placeholder, const std::string& segment) {
  // Any other placeholder takes every segment, even an empty one.
  if (placeholder != "{file}") return true;
  const PageFile* file = page_file("/" + segment);
  return file != nullptr && file->immutable;
}

// Whether `pattern` matches `segments`, with the placeholders' values.
bool matches(std::string_view pattern, const std::vector<std::string>& segments,
             std::map<std::string, std::string>& parameters) {
  std::vector<std::string_view> wanted = pattern_segments(pattern);
  if (wanted.size() != segments.size()) return false;
  // Values are gathered apart and moved out only on a full match, so a pattern that fails halfway
  // leaves nothing in the caller's map.
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!is_placeholder(wanted[i])) {
      if (wanted[i] != segments[i]) return false;
    } else if (placeholder_matches(wanted[i], segments[i])) {
      found[std::string(wanted[i].substr(1, wanted[i].size() - 2))] = segments[i];
    } else {
      return false;
    }
  }
  parameters = std::move(found);
  return true;
}

}  // namespace

RouteMatch match_route(const std::vector<Route>& routes, std::string_view method, const RequestTarget& target) {
  RouteMatch match;
  if (!target.path.starts_with('/')) return match;
  for (const Route& route : routes) {
    if (match.pattern.empty()) {
      if (!matches(route.pattern, target.segments, match.parameters)) continue;
      match.pattern = route.pattern;
    } else if (route.pattern != match.pattern) {
      continue;
    }
    // Runs for each route of the pattern, also after one has been picked, so the list is complete:
    // for "/v1/legs/{id}" it grows from "GET" to "GET, PATCH" to "GET, PATCH, DELETE".
    match.allowed += (match.allowed.empty() ? "" : ", ") + std::string(route.method);
    bool answers = route.method == method || (method == "HEAD" && route.method == "GET");
    if (answers && match.route == nullptr) match.route = &route;
  }
  return match;
}

}  // namespace zkcore::serve
