#include "serve/route_call.h"

namespace zkcore::serve {

RouteCall::RouteCall(const HttpRequest& request, const RequestTarget& target,
                     std::map<std::string, std::string> parameters, zkcore::platform::Host& host,
                     StoreSlots& store_slots)
    : request(request), target(target), parameters_(std::move(parameters)), host_(host), store_slots_(store_slots) {}

RouteCall::~RouteCall() {
  token_.reset();
  session_.reset();
  if (slot_taken_) store_slots_.release();
}

zkcore::platform::Session& RouteCall::session() {
  if (!session_) {
    if (!slot_taken_) {
      store_slots_.acquire();
      slot_taken_ = true;
    }
    session_.emplace(host_);
  }
  return *session_;
}

}  // namespace zkcore::serve
