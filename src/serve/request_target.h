#pragma once
// A request's target ("/v1/legs/3/config?version=1") as the routes read it:
// the path, its segments percent-decoded ("/" is one empty segment), and the
// decoded query parameters (a parameter given twice keeps its last value).

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zkcore::serve {

struct RequestTarget {
  std::string path;
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
  // Every parameter in the order given, a repeated name each time.
  std::vector<std::pair<std::string, std::string>> parameters;
};

// Throws app::InputError for a malformed percent escape.
RequestTarget parse_target(const std::string& target);

}  // namespace zkcore::serve
