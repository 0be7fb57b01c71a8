/*
 * Renders one leg's document to a JSON string first, since the tag is taken from those exact
 * bytes, then drops the body when the request already names that tag.
 */
#include "serve/leg_answer.h"

#include "serve/etag.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/lookups.h"

namespace zkcore::serve {

Reply leg_reply(zkcore::platform::Session& session, const HttpRequest& request, std::int64_t id, bool show_secrets) {
  using Json = nlohmann::ordered_json;
  Json document = app::leg_document(*app::find_leg(session, id), show_secrets);
  Reply reply = Reply::text("application/json", document.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::string etag = content_etag(*reply.body);
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Cache-Control", "no-cache");
  if (names_etag(request.if_none_match, etag)) {
    reply.status = 304;
    // Emptied, not reset: with no body set, the null document would count as the answer.
    reply.body = "";
  }
  return reply;
}

}  // namespace zkcore::serve
