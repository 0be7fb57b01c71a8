#pragma once
// One request being answered by its route: what the handler reads (the
// request, its target, the placeholders' values, the accepted token) and the
// store session, opened at the first use on a connection of the host's pool
// (waiting for a free one, and bound by the request's deadline) and closed
// with the call, which gives the connection back.
// Used by one worker at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "serve/http_exchange.h"
#include "serve/request_target.h"
#include "zkcore_leg/app/api_token.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::serve {

class RouteCall {
 public:
  RouteCall(const HttpRequest& request, const RequestTarget& target, std::map<std::string, std::string> parameters,
            zkcore::platform::Host& host);
  ~RouteCall();
  RouteCall(const RouteCall&) = delete;
  RouteCall& operator=(const RouteCall&) = delete;

  const HttpRequest& request;
  const RequestTarget& target;
  // The token the wrapper accepted; null on a route open to anyone.
  const app::ApiToken* token() const { return token_.get(); }
  void accept(std::unique_ptr<app::ApiToken> token) { token_ = std::move(token); }

  // The value of the pattern's placeholder `name` ("id" for "{id}").
  const std::string& parameter(const std::string& name) const { return parameters_.at(name); }

  zkcore::platform::Session& session();
  // Closes the session, giving its connection back to the pool (the next
  // session() opens another); no transaction may be open.
  void end_session() { session_.reset(); }

 private:
  std::map<std::string, std::string> parameters_;
  zkcore::platform::Host& host_;
  std::optional<zkcore::platform::Session> session_;
  std::unique_ptr<app::ApiToken> token_;
};

}  // namespace zkcore::serve
