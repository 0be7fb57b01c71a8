/*
 * Opens the store session only when session() is called, keeps references to a request, target and
 * host that must outlive the call, and releases the token before the session.
 */
#include "serve/route_call.h"

namespace zkcore::serve {

RouteCall::RouteCall(const HttpRequest& request, const RequestTarget& target,
                     std::map<std::string, std::string> parameters, zkcore::platform::Host& host)
    : request(request), target(target), parameters_(std::move(parameters)), host_(host) {}

RouteCall::~RouteCall() {
  token_.reset();
  session_.reset();
}

zkcore::platform::Session& RouteCall::session() {
  if (!session_) session_.emplace(host_, request.deadline);
  return *session_;
}

}  // namespace zkcore::serve
