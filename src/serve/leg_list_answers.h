#pragma once
// The answers of the leg list's routes, each behind an ETag made of the
// change counter and the query, so that a client polling an unchanged list
// is answered 304 after one query:
//
//   GET /v1/legs?...          {"legs": [ROW...], "next": CURSOR or null, "change": N}
//   GET /v1/legs/summary?...  {"counts", "total", "bonds", "change"} (leg_list.h)
//   GET /v1/changes?since=N   {"change": M, "legs": [ids changed after N], "more": bool}
//
// The query parameters are those of app::leg_query; a bad one is an
// InputError (400). The list and the summary select from the service's
// index of the legs (app::LegIndex), brought up to date at each answer; the
// list's rows are written into the body as they are read, a page at most.

#include <string>

#include "serve/http_exchange.h"
#include "serve/reply.h"
#include "zkcore_leg/app/leg_list.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::serve {

// The most legs one answer of the change feed names.
inline constexpr std::size_t kMaxChangedLegs = 1000;

Reply leg_list_reply(zkcore::platform::Session& session, app::LegIndex& index, const HttpRequest& request,
                     const app::QueryParameters& parameters);
Reply leg_summary_reply(zkcore::platform::Session& session, app::LegIndex& index, const HttpRequest& request,
                        const app::QueryParameters& parameters);
Reply changes_reply(zkcore::platform::Session& session, const HttpRequest& request,
                    const app::QueryParameters& parameters);

}  // namespace zkcore::serve
