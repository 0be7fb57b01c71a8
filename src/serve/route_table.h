#pragma once
// The service's routes as data: each route is written once, as its method,
// its path pattern, who may call it, what it answers and its handler. The
// router (match_route) picks the route of a request from the table; the
// 405's Allow header, the 404, the metrics' route label and the README's
// route list all come from the same table (service.cpp holds it).
//
// A pattern is a path whose segments are literal ("/v1/legs") or
// placeholders: "{id}" matches any one segment, handed to the handler by
// name; "{file}" matches only the content-hashed name of a file of the
// operator's page (page_files.h).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "serve/reply.h"
#include "serve/request_target.h"

namespace zkcore::serve {

class RouteCall;

// Who may call a route. The routes' wrapper checks it before the handler
// runs: 401 without a valid token where one is needed, 403 for a token
// whose scope does not allow the route.
enum class Access {
  open,       // anyone; a token is not looked at
  metrics,    // anyone, or, with SERVE_METRICS_TOKEN, any token but a node's
  any_token,  // any valid token
  reports,    // a node token (for its own node) or a write token
  read,       // a read or write token
  write,      // a write token
};

struct Route {
  std::string_view method;   // "GET", "POST", "PATCH", "DELETE"
  std::string_view pattern;  // "/v1/legs/{id}"
  Access access;
  std::string_view summary;  // what it answers, for the route list
  std::function<Reply(RouteCall&)> handler;
};

// The route for a request's method and target.
struct RouteMatch {
  const Route* route = nullptr;                   // null: none for this method
  std::string_view pattern;                       // the pattern the path matched; empty: none (404)
  std::string allowed;                            // the methods of that pattern, "GET, POST", for a 405
  std::map<std::string, std::string> parameters;  // placeholder values by name: {"id": "3"}
};

// The first route whose pattern matches the target's path and whose method
// is `method` (a GET route answers HEAD too, as monitoring probes send it); when the path matches but not the method,
// the pattern and the methods its routes allow. A path that does not begin with "/" matches none.
RouteMatch match_route(const std::vector<Route>& routes, std::string_view method, const RequestTarget& target);

}  // namespace zkcore::serve
