/*
 * Answers the leg list, the summary and the change feed. The list and the summary parse the query,
 * read the change counter, and stop at a 304 if the client's tag still matches, before the index
 * is touched. Otherwise the list is written as text row by row, while the other two fill a
 * document.
 */
#include "serve/leg_list_answers.h"

#include <charconv>

#include "serve/etag.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/leg/change_feed.h"

namespace zkcore::serve {
namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 in a stored string becomes the replacement character; the default handler would
// throw and fail the whole answer.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Tags the answer with the counter's value; true when the client holds it
// already (the answer is then a 304 without a body).
bool unchanged(const HttpRequest& request, Reply& reply, std::int64_t change, const std::string& identity) {
  std::string etag = change_etag(change, identity);
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Cache-Control", "no-cache");
  if (!names_etag(request.if_none_match, etag)) return false;
  reply.status = 304;
  reply.body = "";
  return true;
}

// Without a parameter the result is 0. The whole value must be consumed: "12x" stops at the x and
// is refused, as are "", "-1" and a number too large for 64 bits.
std::int64_t since_in(const app::QueryParameters& parameters) {
  std::int64_t since = 0;
  for (const auto& [name, value] : parameters) {
    if (name != "since") throw app::InputError("unknown parameter \"" + name + "\"; the parameter is since");
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), since);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || since < 0) {
      throw app::InputError("since \"" + value + "\" is not a change counter (an integer from 0)");
    }
  }
  return since;
}

}  // namespace

Reply leg_list_reply(zkcore::platform::Session& session, app::LegIndex& index, const HttpRequest& request,
                     const app::QueryParameters& parameters) {
  app::LegQuery query = app::leg_query(parameters);
  // Read before the index is brought up to date: a change landing in between makes the rows newer
  // than their tag, which costs one more fetch. In the other order, old rows could carry the new
  // counter and be confirmed by later 304s.
  const std::int64_t change = zkcore::leg::current_change(session);
  Reply reply = Reply::text("application/json", "");
  if (unchanged(request, reply, change, "legs " + app::query_identity(query))) return reply;
  std::string& body = *reply.body;
  body = "{\"legs\":[";
  bool first = true;
  std::shared_ptr<const app::LegSnapshot> snapshot = index.current(session);
  std::optional<std::string> next = app::each_leg_row(session, *snapshot, query, [&](const Json& row) {
    if (!first) body += ',';
    first = false;
    body += dumped(row);
  });
  body += "],\"next\":" + (next ? dumped(Json(*next)) : std::string("null")) + ",\"change\":" + std::to_string(change) +
          "}";
  return reply;
}

Reply leg_summary_reply(zkcore::platform::Session& session, app::LegIndex& index, const HttpRequest& request,
                        const app::QueryParameters& parameters) {
  app::LegQuery query = app::leg_query(parameters, true);
  const std::int64_t change = zkcore::leg::current_change(session);
  Reply reply;
  if (unchanged(request, reply, change, "summary " + app::query_identity(query))) return reply;
  reply.document = app::leg_summary(*index.current(session), query);
  reply.document["change"] = change;
  return reply;
}

// The tag is used only when the counter has not passed `since`: with since=7 and a counter of 7
// the answer is tagged, with a counter of 9 it carries neither ETag nor Cache-Control.
Reply changes_reply(zkcore::platform::Session& session, const HttpRequest& request,
                    const app::QueryParameters& parameters) {
  const std::int64_t since = since_in(parameters);
  const std::int64_t change = zkcore::leg::current_change(session);
  Reply reply;
  // Nothing changed after `since`: the answer is fixed by both numbers.
  if (change <= since && unchanged(request, reply, change, "changes " + std::to_string(since))) return reply;
  zkcore::leg::ChangedLegs changed = zkcore::leg::changed_since(session, since, kMaxChangedLegs);
  reply.document = {{"change", changed.up_to}, {"legs", changed.legs}, {"more", changed.more}};
  return reply;
}

}  // namespace zkcore::serve
