#pragma once
// The answer of GET /v1/legs/{id}: the leg's document (app/leg_document.h),
// tagged by its own bytes. The document shows more than the leg's record
// (its interface's name in the text, its nodes' names, the live state from
// both reports, which node is the bond's aggregator), and not every one of
// those records moves the change feed, so the tag is the body's hash rather
// than the leg's last change: exact whatever changed, for the price of a
// hash of a body the answer makes anyway. A client that names the tag in
// If-None-Match is answered 304 without a body; the store is read the same.

#include <cstdint>

#include "serve/http_exchange.h"
#include "serve/reply.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::serve {

Reply leg_reply(zkcore::platform::Session& session, const HttpRequest& request, std::int64_t id, bool show_secrets);

}  // namespace zkcore::serve
