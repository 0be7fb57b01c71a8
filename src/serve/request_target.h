#pragma once
// A request's target ("/v1/legs/3/config?version=1") as the routes read it:
// the path, its segments percent-decoded ("/" is one empty segment), and the
// decoded query parameters (a parameter given twice keeps its last value).

#include <map>
#include <string>
#include <vector>

namespace zkcore::serve {

struct RequestTarget {
  std::string path;
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
};

// Throws app::InputError for a malformed percent escape.
RequestTarget parse_target(const std::string& target);

}  // namespace zkcore::serve
