#include "serve/leg_list_answers.h"

#include <charconv>

#include "serve/etag.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/leg/change_feed.h"

namespace zkcore::serve {
namespace {

using Json = nlohmann::ordered_json;

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Tags the answer with the counter's value; true when the client holds it
// already (the answer is then a 304 without a body).
bool unchanged(const HttpRequest& request, HttpResponse& response, std::int64_t change, const std::string& identity) {
  std::string etag = change_etag(change, identity);
  response.headers.emplace_back("ETag", etag);
  response.headers.emplace_back("Cache-Control", "no-cache");
  if (!names_etag(request.if_none_match, etag)) return false;
  response.status = 304;
  return true;
}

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

void answer_leg_list(zkcore::platform::Session& session, const HttpRequest& request,
                     const app::QueryParameters& parameters, HttpResponse& response) {
  app::LegQuery query = app::leg_query(parameters);
  const std::int64_t change = zkcore::leg::current_change(session);
  if (unchanged(request, response, change, "legs " + app::query_identity(query))) return;
  std::string& body = response.body;
  body = "{\"legs\":[";
  bool first = true;
  std::optional<std::string> next = app::each_leg_row(session, query, [&](const Json& row) {
    if (!first) body += ',';
    first = false;
    body += dumped(row);
  });
  body += "],\"next\":" + (next ? dumped(Json(*next)) : std::string("null")) + ",\"change\":" + std::to_string(change) +
          "}";
}

void answer_leg_summary(zkcore::platform::Session& session, const HttpRequest& request,
                        const app::QueryParameters& parameters, HttpResponse& response) {
  app::LegQuery query = app::leg_query(parameters, true);
  const std::int64_t change = zkcore::leg::current_change(session);
  if (unchanged(request, response, change, "summary " + app::query_identity(query))) return;
  Json summary = app::leg_summary(session, query);
  summary["change"] = change;
  response.body = dumped(summary);
}

void answer_changes(zkcore::platform::Session& session, const HttpRequest& request,
                    const app::QueryParameters& parameters, HttpResponse& response) {
  const std::int64_t since = since_in(parameters);
  const std::int64_t change = zkcore::leg::current_change(session);
  // Nothing changed after `since`: the answer is fixed by both numbers.
  if (change <= since && unchanged(request, response, change, "changes " + std::to_string(since))) return;
  zkcore::leg::ChangedLegs changed = zkcore::leg::changed_since(session, since, kMaxChangedLegs);
  response.body = dumped({{"change", changed.up_to}, {"legs", changed.legs}, {"more", changed.more}});
}

}  // namespace zkcore::serve
