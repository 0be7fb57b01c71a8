/*
 * Answers the service's HTTP requests from a route table, on two paths. answer_at_once replies to
 * what needs no store and returns nullopt for the rest, which goes to handle on a worker. Both
 * lead to Impl::handle, which parses the target, matches a route and runs it through answer:
 * access check, handler, and exceptions turned into a status and a JSON document. Handlers reach
 * the store through the RouteCall's session and share the Impl's leg index, metrics and report
 * coalescer; a background thread, once started, keeps rereading the leg index.
 */
#include "serve/service.h"

#include <malloc.h>

#include <charconv>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "serve/gzip.h"
#include "serve/json_body.h"
#include "serve/leg_answer.h"
#include "serve/leg_list_answers.h"
#include "serve/page_response.h"
#include "serve/report_coalescer.h"
#include "serve/route_call.h"
#include "zkcore_leg/app/api_token.h"
#include "zkcore_leg/app/explanation.h"
#include "zkcore_leg/app/failure.h"
#include "zkcore_leg/app/in_doubt.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/leg_metrics.h"
#include "zkcore_leg/app/leg_save.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/report_batch.h"
#include "zkcore_leg/app/secrets.h"
#include "zkcore_leg/app/state_history_document.h"
#include "zkcore_leg/app/state_timeline_svg.h"
#include "zkcore_leg/app/tsdb_unavailable.h"
#include "zkcore_leg/leg/leg_loader.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/services/influx_client.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::serve {
namespace {

using Json = nlohmann::ordered_json;
using zkcore::leg::Leg;

// A request refused before or during the route's work, with its status:
// 401 and 403 for its token, 413 for a batch too large.
struct Denial {
  // A Denial is thrown by the access check and the handlers and caught in answer() apart from
  // other exceptions, so a refusal is neither logged nor counted as a store error. For a 405,
  // handle() builds one directly.
  int status;
  // Not owned: it must point at a string that lives as long as the program, as the literals used
  // here do.
  const char* kind;
  std::string message;
};

Json error_body(const char* kind, const std::string& message) {
  return {{"error", kind}, {"message", message}, {"fields", Json::object()}};
}

HttpResponse json_response(int status, const Json& body) {
  // Bytes that are not valid UTF-8 become the replacement character; by default dump() would throw
  // on them. They can come from the client: "/v1/legs/%FF" puts the byte 0xFF into the message of
  // integer_in.
  return {.status = status, .body = body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// What a client is told of a failure of the store (or another unexpected
// error), without the store's own message.
std::string store_failure_message(const std::exception_ptr& error, int status) {
  // An exception_ptr shows its type only when rethrown, so the catches do the sorting. Integrity
  // and protected errors tell the client something about its own change; every other type falls
  // through to a general sentence chosen by the status.
  try {
    std::rethrow_exception(error);
  } catch (const zkcore::platform::IntegrityError& e) {
    return e.constraint().empty() ? "the change conflicts with the stored data"
                                  : "the change conflicts with the stored data (" + e.constraint() + ")";
  } catch (const zkcore::platform::ProtectedError& e) {
    return e.what();
  } catch (...) {
  }
  return status == 503 ? "the store is unavailable; try again later" : "the service failed to answer; its log says why";
}

// The HTTP status of a failure, from its kind and, for "store and other
// errors", the error's type.
int http_status(const std::exception_ptr& error, app::FailureKind kind) {
  // Invalid input and a leg the stored data cannot describe yet (an
  // interface leg without addressing) are both "invalid"; the second is a
  // conflict with the stored data, not a bad request.
  try {
    std::rethrow_exception(error);
  } catch (const zkcore::platform::InvalidAddressingException&) {
    return 409;
  } catch (const zkcore::platform::InvalidConfigurationException&) {
    return 409;
  } catch (...) {
  }
  switch (kind) {
    case app::FailureKind::validation:
    case app::FailureKind::invalid_configuration:
    case app::FailureKind::usage:
      return 400;
    case app::FailureKind::not_found:
      return 404;
    case app::FailureKind::in_doubt:
      // The write may have been committed. A 503 would make failure() add Retry-After and so
      // invite the client to repeat it.
      return 500;
    case app::FailureKind::tsdb_unavailable:
    case app::FailureKind::not_delivered:
      return 503;
    case app::FailureKind::store:
      break;
  }
  try {
    std::rethrow_exception(error);
  } catch (const zkcore::platform::IntegrityError&) {
    return 409;
  } catch (const zkcore::platform::ProtectedError&) {
    return 409;
  } catch (const zkcore::platform::StoreError&) {
    return 503;
  } catch (const zkcore::platform::InfluxClientException&) {
    return 503;
  } catch (...) {
    return 500;
  }
}

std::int64_t integer_in(std::string_view what, const std::string& text) {
  std::int64_t value = 0;
  // The whole text must be one number that fits 64 bits. "-3" passes; "12x" stops early at the
  // "x", and "+5" and "" have no number at the start, so all three are refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw app::InputError(std::string(what) + " \"" + text + "\" is not an integer");
  }
  return value;
}

std::optional<std::int64_t> integer_parameter(const RequestTarget& target, const std::string& name) {
  auto found = target.query.find(name);
  // An absent parameter gives nullopt, so the caller chooses between a default (version, end) and
  // an error (start). One that is present but empty, as in "?version=", is an error from
  // integer_in.
  if (found == target.query.end()) return std::nullopt;
  return integer_in(name, found->second);
}

bool flag_parameter(const RequestTarget& target, const std::string& name) {
  auto found = target.query.find(name);
  if (found == target.query.end()) return false;
  // A bare "?diff" arrives with an empty value and counts as true. Matching is exact, so "True" or
  // "yes" is refused, not taken for false.
  if (found->second == "true" || found->second == "1" || found->second.empty()) return true;
  if (found->second == "false" || found->second == "0") return false;
  throw app::InputError(name + " must be true or false, not \"" + found->second + "\"");
}

// An id given in a JSON body ("reporter", "leg").
std::int64_t id_member(const Json& object, const char* name) {
  try {
    // The member must exist: at() throws another exception type for a missing one, which the catch
    // below does not turn into an InputError. Callers test contains() first.
    return zkcore::platform::integer_of(object.at(name));
  } catch (const std::invalid_argument&) {
    throw app::InputError(std::string("\"") + name + "\" must be an id (an integer), not " +
                          zkcore::platform::json_kind(object.at(name)));
  }
}

std::string bearer_token(const std::string& authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // An empty result stands for a missing header, another scheme and a scheme with nothing after it
  // alike. The scheme is compared with its case ignored, so "Bearer abc" and "BEARER abc" both
  // give "abc".
  if (authorization.size() <= kScheme.size()) return "";
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return "";
  }
  return authorization.substr(kScheme.size());
}

Json configuration_of(const Leg& leg, int version, bool diff) {
  if (!diff) return version == 1 ? leg.get_config_dict_v1() : leg.get_config_dict_v2();
  try {
    // A change set may be impossible where the whole document is not. The exception is thrown
    // again with the same type, so http_status still answers 409, and with a message that tells
    // the node what to ask for instead.
    return version == 1 ? leg.get_config_changes_v1() : leg.get_config_changes_v2();
  } catch (const zkcore::platform::InvalidConfigurationException& e) {
    throw zkcore::platform::InvalidConfigurationException(
        std::string("no change set: the node must take the whole document (") + e.what() + ")");
  }
}

}  // namespace

// How often the service reads every leg again, so that what the change feed
// does not name (records loaded from a fixture, a report stored through the
// record layer alone) shows in the lists and /metrics within this time.
constexpr std::chrono::seconds kLegsRereadInterval{60};

struct Service::Impl {
  Impl(zkcore::platform::Host& host, const ServeSettings& settings)
      : host(host), settings(settings), routes(route_table()) {
    // With a window of 0 the coalescer stays empty, which store() takes to mean a transaction for
    // each batch.
    if (settings.commit_window_us > 0) {
      coalescer.emplace(host, std::chrono::microseconds(settings.commit_window_us));
    }
  }

  // Held by reference, so the host must outlive the service and its background thread.
  zkcore::platform::Host& host;
  ServeSettings settings;
  ServiceMetrics metrics;
  std::optional<ReportCoalescer> coalescer;
  // Every leg's facts for the lists, the summary and /metrics.
  app::LegIndex legs;
  // The handlers capture this Impl, so it must stay at one address; Service holds it by pointer.
  // match_route also hands out pointers into this vector, which must therefore not change while
  // requests are answered.
  const std::vector<Route> routes;
  // Reads every leg into the index at start and again each
  // kLegsRereadInterval (stopped and joined first when the service ends).
  std::jthread reading;

  std::vector<Route> route_table();
  void read_legs(const std::stop_token& stop);

  std::optional<HttpResponse> at_once(const HttpRequest& request);
  HttpResponse handle(const HttpRequest& request);
  // The service's own metrics: requests, the store pool, coalescing.
  std::string service_exposition() const;
  std::vector<app::ReportOutcome> store(RouteCall& call, PendingBatch batch);
  HttpResponse answer(const Route& route, RouteCall& call);
  void check_access(Access access, RouteCall& call) const;
  HttpResponse failure(const std::exception_ptr& error);
  HttpResponse refused(const Denial& denial);

  Json reports(RouteCall& call);
  Reply create_leg(zkcore::platform::Session& session, const std::string& body, bool show_secrets) const;
  Json update_leg(zkcore::platform::Session& session, std::int64_t id, const std::string& body,
                  bool show_secrets) const;
  Json saved_leg_document(const app::SavedLeg& saved) const;
  void warn(const std::string& message) const;
  Json delete_leg(zkcore::platform::Session& session, std::int64_t id, const RequestTarget& target);
  Reply metrics_reply(zkcore::platform::Session& session);
  Reply history(zkcore::platform::Session& session, std::int64_t id, const RequestTarget& target) const;
  Json health(zkcore::platform::Session& session, std::int64_t id);
  Json configuration(zkcore::platform::Session& session, std::int64_t id, const RouteCall& call) const;
};

HttpResponse Service::Impl::failure(const std::exception_ptr& error) {
  app::Failure failure = app::classify_failure(error);
  // Worked out from the original error before the message is replaced, because the replacement
  // text depends on it.
  int status = http_status(error, failure.kind);
  if (failure.kind == app::FailureKind::store) {
    // A store's own message may hold the statement and where the store is:
    // it goes to the log, and the client is told what it can act on.
    warn("answered " + std::to_string(status) + ": " + failure.message);
    failure.message = failure.headline = store_failure_message(error, status);
  }
  HttpResponse response = json_response(status, app::failure_document(failure));
  // Each 503 is counted as a store error, whichever failure kind it came from, and asks the client
  // to wait one second before trying again.
  if (status == 503) {
    metrics.store_error();
    response.headers.emplace_back("Retry-After", "1");
  }
  return response;
}

HttpResponse Service::Impl::refused(const Denial& denial) {
  HttpResponse response = json_response(denial.status, error_body(denial.kind, denial.message));
  // A 401 has to name the scheme the client should use; a 403, 405 or 413 carries no such header.
  if (denial.status == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer");
  return response;
}

namespace {

HttpResponse response_of(Reply reply) {
  // The JSON document is serialised only when no body is set, so a body that is present but empty
  // is sent as it is.
  HttpResponse response = reply.body ? HttpResponse{.status = reply.status, .body = std::move(*reply.body)}
                                     : json_response(reply.status, reply.document);
  response.content_type = std::move(reply.content_type);
  response.headers = std::move(reply.headers);
  // Not called yet: by the time it is, the handler has returned and the RouteCall with its session
  // is gone. It must own what it uses or use only what outlives the call.
  response.more_body = std::move(reply.more_body);
  return response;
}

const char* const kNodeOnlyReports = "a node token may only post its node's reports";

}  // namespace

// Looks up the bearer token on the call's session when the route's access
// needs one, and refuses (Denial) a request whose token does not allow it.
void Service::Impl::check_access(Access access, RouteCall& call) const {
  // Returns before any token is looked up, so these routes do not need the store for the check,
  // and call.token() stays null: their handlers must not dereference it.
  if (access == Access::open || (access == Access::metrics && !settings.metrics_token)) return;
  std::string given = bearer_token(call.request.authorization);
  // Without a bearer token no session is opened, so that 401 takes no store connection. A token
  // that is found is put on the call before its scope is judged, so a 403 still carries its public
  // id.
  if (!given.empty()) call.accept(app::find_token(call.session(), given));
  const app::ApiToken* token = call.token();
  if (!token) {
    throw Denial{401, "unauthorized",
                 given.empty() ? "this request needs \"Authorization: Bearer TOKEN\""
                               : "the token is not valid (unknown or revoked)"};
  }
  bool node = token->scope == app::TokenScopes::node;
  bool write = token->scope == app::TokenScopes::write;
  // Scopes against routes: a node token passes any_token and reports and gets 403 elsewhere; a
  // read token passes any_token, metrics and read; a write token passes all of them.
  switch (access) {
    case Access::open:
    case Access::any_token:
      return;
    case Access::metrics:
    case Access::read:
      if (node) throw Denial{403, "forbidden", kNodeOnlyReports};
      return;
    case Access::write:
      if (node) throw Denial{403, "forbidden", kNodeOnlyReports};
      // A node token has been refused above, so on a write route the shared test below stops the
      // tokens that only read. A node token reaches that test for reports alone, and passes.
      [[fallthrough]];
    case Access::reports:
      if (!node && !write) throw Denial{403, "forbidden", "this token may only read"};
      return;
  }
}

// What every route shares: the access check, the handler's reply or failure
// as the HTTP response, and the route's label for the log and the metrics.
HttpResponse Service::Impl::answer(const Route& route, RouteCall& call) {
  HttpResponse response;
  try {
    // The check must come first: handlers of routes that are neither open nor metrics dereference
    // call.token(), and only a check that returned guarantees it is set.
    check_access(route.access, call);
    response = response_of(route.handler(call));
  } catch (const Denial& denial) {
    response = refused(denial);
  } catch (...) {
    response = failure(std::current_exception());
  }
  // Set after the try block, so that refusals and failures carry the token and the route as well
  // as successful answers.
  if (call.token()) response.token_id = call.token()->public_id;
  // The pattern, not the path: "/v1/legs/{id}" is one label for all legs, where "/v1/legs/3" would
  // make one for each.
  response.route = route.pattern;
  return response;
}

namespace {

bool secrets_shown(const app::ApiToken& token, const RequestTarget& target) {
  // The flag is read first, so a read token is refused only when it asks for secrets;
  // "show_secrets=false" passes with any scope.
  if (!flag_parameter(target, "show_secrets")) return false;
  if (token.scope != app::TokenScopes::write) throw Denial{403, "forbidden", "this token may not see secrets"};
  return true;
}

// The placeholder takes any text, so "/v1/legs/abc" does match the route and is refused here as
// bad input, not as an unknown route.
std::int64_t leg_id_in(const RouteCall& call) { return integer_in("the leg id", call.parameter("id")); }

}  // namespace

Json Service::Impl::reports(RouteCall& call) {
  const app::ApiToken& token = *call.token();
  const HttpRequest& request = call.request;
  Json body = parse_json_body(request.body, settings.max_json_depth);
  if (!body.is_object())
    throw app::InputError("the body must be a JSON object {\"reporter\": ..., \"reports\": [...]}");
  bool node_token = token.scope == app::TokenScopes::node;
  // The reporter comes from the body or from the token. A node token settles it alone, and the
  // body may at most repeat the same id; a write token speaks for any node and so has to name one.
  std::optional<std::int64_t> reporter;
  if (body.contains("reporter")) reporter = id_member(body, "reporter");
  if (node_token) {
    if (reporter && reporter != token.node.id()) {
      throw Denial{403, "forbidden", "this token reports as node " + std::to_string(*token.node.id()) + " only"};
    }
    reporter = token.node.id();
  }
  if (!reporter) throw app::InputError("\"reporter\" (the reporting node's id) is missing");
  if (!body.contains("reports") || !body.at("reports").is_array()) {
    throw app::InputError("\"reports\" (a list of reports) is missing");
  }
  const Json& listed = body.at("reports");
  // Checked before any single report is looked at; a batch of exactly max_reports still passes.
  if (listed.size() > settings.max_reports) {
    throw Denial{413, "usage",
                 "a batch holds at most " + std::to_string(settings.max_reports) +
                     " reports (SERVE_MAX_REPORTS), not " + std::to_string(listed.size()) +
                     ": send them in smaller batches"};
  }
  std::vector<app::IncomingReport> incoming;
  for (const Json& report : listed) {
    if (!report.is_object() || !report.contains("leg")) {
      throw app::InputError("each report is an object with \"leg\" and the reported values");
    }
    // A report may repeat the batch's reporter but not change it. In a batch of reporter 7,
    // {"leg": 3, "reporter": 8} refuses the whole batch, with nothing stored, since storing starts
    // only after this loop.
    if (report.contains("reporter") && id_member(report, "reporter") != *reporter) {
      throw Denial{403, "forbidden", "a report claims another reporter than the batch's"};
    }
    incoming.push_back({id_member(report, "leg"), report});
  }
  // Counted once the batch is well formed and before it is stored, so a batch that the store then
  // fails is counted too.
  metrics.report_batch(incoming.size());
  std::vector<app::ReportOutcome> outcomes;
  try {
    outcomes = store(call, {.reporter = *reporter,
                            .reports = std::move(incoming),
                            .bonds_of_reporter_only = node_token,
                            .deadline = request.deadline});
  } catch (const zkcore::platform::CommitInDoubt& e) {
    // Can arrive by both ways store() takes: thrown by the session's own transaction, or passed
    // through the promise and rethrown in this thread.
    throw app::InDoubtWrite(e,
                            "If it was, the reports answered as stored now are stored: GET /v1/legs/{id} shows each "
                            "node's stored report",
                            {{"reporter", *reporter}});
  }
  Json results = Json::array();
  std::int64_t stored = 0;
  for (const app::ReportOutcome& outcome : outcomes) {
    // A report that was not stored does not fail the request; it is listed with its error beside
    // the others. With 3 outcomes of which 2 have a status id, the answer says stored 2 and
    // refused 1.
    Json result = {{"leg", outcome.leg}, {"stored", outcome.status_id.has_value()}};
    if (outcome.status_id) {
      result["id"] = *outcome.status_id;
      ++stored;
    } else {
      result["error"] = outcome.error;
    }
    results.push_back(std::move(result));
  }
  return {{"reporter", *reporter},
          {"stored", stored},
          {"refused", static_cast<std::int64_t>(outcomes.size()) - stored},
          {"reports", results}};
}

// Stores a batch: a small one with the coalescer's next group (the worker
// gives its store connection back, then waits for the commit), a larger
// one, or any without coalescing, in a transaction of its own on the
// call's session.
std::vector<app::ReportOutcome> Service::Impl::store(RouteCall& call, PendingBatch batch) {
  if (!coalescer || batch.reports.size() >= ReportCoalescer::kCoalescedBelow) {
    // The session the token was looked up on is used again, so the worker holds one connection for
    // the whole call, not two.
    zkcore::platform::Session& session = call.session();
    return session.atomic(
        [&] { return app::store_reports(session, batch.reporter, batch.reports, batch.bonds_of_reporter_only); });
  }
  // Waiting workers hold no connection, so the committing threads always
  // find one, however small the pool.
  call.end_session();
  // Shared with the callback, which may still be inside set_value when
  // this worker wakes and returns.
  auto stored = std::make_shared<std::promise<std::vector<app::ReportOutcome>>>();
  // Taken before submit(), because the callback may run on another thread from that moment on.
  std::future<std::vector<app::ReportOutcome>> outcomes = stored->get_future();
  // The callback must be called once for each batch submitted. This worker keeps its own share of
  // the promise, so if the callback were dropped, get() below would go on waiting and not fail.
  coalescer->submit(std::move(batch), [stored](std::vector<app::ReportOutcome> done, const std::exception_ptr& error) {
    if (error) {
      stored->set_exception(error);
    } else {
      stored->set_value(std::move(done));
    }
  });
  // Blocks until the callback has run and rethrows the error it was given, so callers handle
  // exceptions the same way for both kinds of batch.
  return outcomes.get();
}

Reply Service::Impl::create_leg(zkcore::platform::Session& session, const std::string& body_text,
                                bool show_secrets) const {
  Json body = parse_json_body(body_text, settings.max_json_depth);
  if (!body.is_object() || !body.contains("type") || !body.at("type").is_string()) {
    throw app::InputError("the body must be a JSON object with \"type\" (interfaceleg or mobilebroadbandleg)");
  }
  std::string type = body.at("type").get<std::string>();
  // The type is passed to create_leg on its own, and what remains of the body is taken as the
  // leg's field values, so "type" must not be left among them.
  body.erase("type");
  app::SavedLeg saved;
  try {
    saved = app::create_leg(session, type, app::FieldValues::json(std::move(body)), show_secrets);
  } catch (const app::LegSaveInDoubt& e) {
    // The id is known although the outcome of the commit is not. The client can look that leg up
    // first; simply posting again could create a second one.
    std::string id = e.leg().at("id").dump();
    throw app::InDoubtWrite(e,
                            "If it was, leg " + id + " (tunnel port " + e.leg().at("tunnel_port").dump() +
                                ") exists: GET /v1/legs/" + id + " finds it; if it finds no leg, nothing was stored",
                            {{"leg", e.leg()}});
  }
  Reply reply = saved_leg_document(saved);
  // The Reply made from the document knows nothing of a creation, so the status and the new leg's
  // address are added here.
  reply.status = 201;
  reply.headers.emplace_back("Location", "/v1/legs/" + saved.summary.at("id").dump());
  return reply;
}

Json Service::Impl::update_leg(zkcore::platform::Session& session, std::int64_t id, const std::string& body_text,
                               bool show_secrets) const {
  Json body = parse_json_body(body_text, settings.max_json_depth);
  app::SavedLeg saved;
  try {
    saved = app::update_leg(session, id, app::FieldValues::json(std::move(body)), show_secrets);
  } catch (const app::LegSaveInDoubt& e) {
    // The id comes from the path, so the answer can name the leg without reading anything more
    // from a store whose commit just went unanswered.
    std::string leg = std::to_string(id);
    throw app::InDoubtWrite(e, "If it was, leg " + leg + " has the new values: GET /v1/legs/" + leg + " shows it",
                            {{"leg", {{"id", id}}}});
  }
  return saved_leg_document(saved);
}

// The committed leg as the answer shows it, its warnings logged: when it
// could not be read back, what is known of it, since the write is done all
// the same.
Json Service::Impl::saved_leg_document(const app::SavedLeg& saved) const {
  if (saved.after_commit_warning) warn(*saved.after_commit_warning);
  if (saved.read_back_warning) warn(*saved.read_back_warning);
  return saved.document;
}

// The message is passed as an argument and not as the format, so braces in it, such as those of a
// quoted JSON text, are not taken for placeholders.
void Service::Impl::warn(const std::string& message) const { host.logger("legctl.serve").warning("{}", message); }

void Service::Impl::read_legs(const std::stop_token& stop) {
  // The mutex guards no data: the condition variable needs a lock to wait with, and it is there
  // because its wait can be ended by the stop token.
  std::mutex mutex;
  std::condition_variable_any stopped;
  // first turns false even when the first round failed, so later rounds go through reread() in
  // either case.
  for (bool first = true; !stop.stop_requested(); first = false) {
    try {
      // Each round has a session of its own, closed at the end of the try block, so no store
      // connection is held during the wait.
      zkcore::platform::Session session(host);
      if (first) {
        legs.current(session);
      } else {
        legs.reread(session);
      }
    } catch (const std::exception& e) {
      // A failed round is logged and tried again after the interval. An exception that left the
      // thread's function would end the process.
      warn(std::string("the legs were not read into the index; the lists follow the change feed meanwhile: ") +
           e.what());
    }
    // What the requests' answers took and freed goes back to the system
    // (the allocator keeps it for the threads that freed it otherwise), so
    // that the service returns to its own size once the pages close.
    malloc_trim(0);
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up does not cut the wait short. It ends after
    // the interval or as soon as a stop is requested, which the loop's condition then sees.
    stopped.wait_for(lock, stop, kLegsRereadInterval, [] { return false; });
  }
}

Json Service::Impl::delete_leg(zkcore::platform::Session& session, std::int64_t id, const RequestTarget& target) {
  std::string text;
  try {
    // The leg and the user are looked up in the same transaction that deletes, so when either
    // lookup throws, the leg is left as it was.
    session.atomic([&] {
      std::shared_ptr<Leg> leg = app::find_leg(session, id);
      zkcore::platform::DeleteArgs args;
      auto user = target.query.find("user");
      if (user != target.query.end()) args.user = app::find_user(session, user->second);
      // Taken before remove(), so that the answer can still name the leg once it is gone.
      text = leg->str();
      leg->remove(std::move(args));
    });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    std::string leg = std::to_string(id);
    throw app::InDoubtWrite(e, "If it was, leg " + leg + " is deleted: GET /v1/legs/" + leg + " still finds it if not",
                            {{"leg", {{"id", id}}}});
  }
  return {{"id", id}, {"text", text}, {"deleted", true}};
}

// The legs' metrics, then the service's own: the legs' facts are brought up
// to date now, and the text written a piece at a time as the client takes it.
Reply Service::Impl::metrics_reply(zkcore::platform::Session& session) {
  // The index is brought up to date here, while the session is open. The exposition is shared so
  // that the function below keeps it alive after this one has returned.
  auto exposition = std::make_shared<app::LegExposition>(legs.current(session), host.clock().now());
  Reply reply = Reply::text("text/plain; version=0.0.4", "");
  // The first piece goes into the body now; the rest is asked for through more_body.
  exposition->next(*reply.body);
  // The service's text is taken now, not when the last piece is sent. It follows the legs' last
  // piece once and is then cleared, so a further call that starts with an empty out adds nothing
  // and returns false.
  reply.more_body = [exposition, service = service_exposition()](std::string& out) mutable {
    if (exposition->next(out)) return true;
    out += service;
    service.clear();
    return !out.empty();
  };
  return reply;
}

// The history as JSON, or with ?format=svg as the timeline of `legctl leg
// history --svg`.
Reply Service::Impl::history(zkcore::platform::Session& session, std::int64_t id, const RequestTarget& target) const {
  auto format = target.query.find("format");
  bool svg = format != target.query.end() && format->second == "svg";
  // Without the parameter the answer is JSON; a format other than the two names is refused before
  // the store is asked for anything.
  if (format != target.query.end() && !svg && format->second != "json") {
    throw app::InputError("format must be json or svg, not \"" + format->second + "\"");
  }
  std::optional<std::int64_t> start = integer_parameter(target, "start");
  if (!start) throw app::InputError("start (seconds since the epoch) is missing");
  // Without end the history runs up to the present, by the host's clock cut to whole seconds.
  std::int64_t end =
      integer_parameter(target, "end")
          .value_or(std::chrono::floor<std::chrono::seconds>(host.clock().now()).time_since_epoch().count());
  // An empty range is refused as well: start=1000 with end=1000 is an error, and so is a start in
  // the future when no end is given.
  if (end <= *start) throw app::InputError("end must be after start");
  std::shared_ptr<Leg> leg = app::find_leg(session, id);
  zkcore::leg::TimeSeriesRead<std::vector<zkcore::leg::StateInterval>> read = leg->read_state_history(*start, end);
  // The read reports its failure in the result and does not throw. Thrown here, it becomes a
  // failure response; otherwise the client would take the missing data for an empty history.
  if (read.error) throw app::TimeSeriesUnavailable("the state history of " + leg->str(), *read.error, {{"leg", id}});
  if (svg) return Reply::text("image/svg+xml", app::state_timeline_svg(leg->str(), read.value, *start, end));
  return app::state_history_document(*leg, *start, end, read.value);
}

Json Service::Impl::health(zkcore::platform::Session& session, std::int64_t id) {
  std::shared_ptr<Leg> leg = app::find_leg(session, id);
  std::shared_ptr<zkcore::platform::LegTunerFacade> tuning = leg->latest_tuning();
  std::optional<std::string> tuner_status = leg->active_tuner_status();
  // Both tuning members are always in the answer, with null where the leg has no tuning or no
  // active tuner status, so a client need not test whether they exist.
  return {{"leg", id},
          {"text", leg->str()},
          {"severe_packet_reordering", leg->severe_packet_reordering()},
          {"latest_tuning", tuning ? app::record_fields(*tuning) : Json(nullptr)},
          {"active_tuner_status", tuner_status ? Json(*tuner_status) : Json(nullptr)}};
}

// The configuration document of a leg, as ?version=1|2 and ?diff=true ask.
Json Service::Impl::configuration(zkcore::platform::Session& session, std::int64_t id, const RouteCall& call) const {
  std::int64_t version = integer_parameter(call.target, "version").value_or(2);
  // Compared while still 64 bits wide, so the cast to int below cannot change it: 4294967297 is
  // refused here, where narrowing first would have made it 1.
  if (version != 1 && version != 2) throw app::InputError("version must be 1 or 2");
  // Decided before the leg is looked up, so a token that may not see secrets gets its 403 even for
  // a leg that does not exist.
  bool show_secrets = secrets_shown(*call.token(), call.target);
  Json document =
      configuration_of(*app::find_leg(session, id), static_cast<int>(version), flag_parameter(call.target, "diff"));
  // Masking is the default; the plain document goes out only when a write token asked for it with
  // show_secrets.
  return show_secrets ? document : app::mask_secrets(document);
}

namespace {

Reply page(const RouteCall& call) {
  HttpResponse file = page_response(*page_file(call.target.path), call.request);
  Reply reply = Reply::text(file.content_type, std::move(file.body));
  reply.status = file.status;
  reply.headers = std::move(file.headers);
  return reply;
}

}  // namespace

// Every route the service answers, in the order of the README's list. A
// route's methods are the Allow header of a 405 on its pattern.
std::vector<Route> Service::Impl::route_table() {
  // The order decides where two patterns match one path: "/v1/legs/summary" stands before
  // "/v1/legs/{id}", or "summary" would be read as an id. Routes of one pattern need not be
  // neighbours, since match_route goes through the whole table for their methods.
  return {
      {"GET", "/healthz", Access::open, "the process is up",
       [](RouteCall&) -> Reply {
         return Json{{"status", "ok"}};
       }},
      {"GET", "/readyz", Access::open, "the store answers; 503 when it does not",
       [](RouteCall& call) -> Reply {
         // Opening the session needs a connection and the statement needs an answer. If either
         // throws a StoreError, the request ends as a 503 and the line below is not reached.
         call.session().connection().execute("SELECT 1");
         return Json{{"status", "ready"}};
       }},
      {"GET", "/metrics", Access::metrics, "every leg's state and the service's own metrics (Prometheus text)",
       [this](RouteCall& call) { return metrics_reply(call.session()); }},
      {"GET", "/", Access::open, "the operator's page", page},
      {"GET", "/{file}", Access::open, "the page's script, style sheet and icon (content-hashed names)", page},
      {"POST", "/v1/reports", Access::reports, "a node's batch of reports; says per report stored or why not",
       [this](RouteCall& call) -> Reply { return reports(call); }},
      {"GET", "/v1/token", Access::any_token, "the token's own `id` and `scope`",
       [](RouteCall& call) -> Reply {
         return Json{{"id", call.token()->public_id}, {"scope", call.token()->scope}};
       }},
      {"GET", "/v1/settings", Access::read, "the settings the page shows by (`stale_report_seconds`)",
       [this](RouteCall&) -> Reply {
         return Json{{"stale_report_seconds", settings.stale_report_seconds}};
       }},
      {"GET", "/v1/changes", Access::read, "the legs changed after change `since` (the change feed)",
       [](RouteCall& call) { return changes_reply(call.session(), call.request, call.target.parameters); }},
      {"GET", "/v1/legs", Access::read,
       "a page of the legs' rows (`?limit=&after=&state=&problems=&bond=&space=&q=&sort=&order=`)",
       [this](RouteCall& call) { return leg_list_reply(call.session(), legs, call.request, call.target.parameters); }},
      {"GET", "/v1/legs/summary", Access::read, "the legs' counts per state and per bond (the list's filters)",
       [this](RouteCall& call) {
         return leg_summary_reply(call.session(), legs, call.request, call.target.parameters);
       }},
      {"POST", "/v1/legs", Access::write, "create a leg: `{\"type\": T, FIELD: VALUE...}`",
       [this](RouteCall& call) {
         // The flag is evaluated before create_leg starts, so "show_secrets=maybe" is refused with
         // nothing stored. The same holds for PATCH below.
         return create_leg(call.session(), call.request.body, secrets_shown(*call.token(), call.target));
       }},
      {"GET", "/v1/legs/{id}", Access::read, "the leg, as `leg show --json`",
       [](RouteCall& call) -> Reply {
         std::int64_t id = leg_id_in(call);
         return leg_reply(call.session(), call.request, id, secrets_shown(*call.token(), call.target));
       }},
      {"PATCH", "/v1/legs/{id}", Access::write, "change fields: `{FIELD: VALUE...}`",
       [this](RouteCall& call) -> Reply {
         std::int64_t id = leg_id_in(call);
         return update_leg(call.session(), id, call.request.body, secrets_shown(*call.token(), call.target));
       }},
      {"DELETE", "/v1/legs/{id}", Access::write, "delete the leg (`?user=NAME`: who deletes it)",
       [this](RouteCall& call) -> Reply { return delete_leg(call.session(), leg_id_in(call), call.target); }},
      {"GET", "/v1/legs/{id}/explanation", Access::read, "why the leg is in its state, as `leg explain --json`",
       [this](RouteCall& call) -> Reply {
         return app::explain_leg(*app::find_leg(call.session(), leg_id_in(call)), host.clock());
       }},
      {"GET", "/v1/legs/{id}/config", Access::read,
       "a configuration document (`?version=1` or `2`; `&diff=true`: the changes since it was last sent)",
       [this](RouteCall& call) -> Reply { return configuration(call.session(), leg_id_in(call), call); }},
      {"GET", "/v1/legs/{id}/history", Access::read,
       "the state history (`?start=S&end=E`; `&format=svg`: the timeline of `leg history --svg`)",
       [this](RouteCall& call) { return history(call.session(), leg_id_in(call), call.target); }},
      {"GET", "/v1/legs/{id}/health", Access::read, "link health and tuning",
       [this](RouteCall& call) -> Reply { return health(call.session(), leg_id_in(call)); }},
  };
}

// On a network thread: what needs no store (/healthz, the page, a 404 or
// 405, a malformed target); nullopt sends the request to a worker.
std::optional<HttpResponse> Service::Impl::at_once(const HttpRequest& request) {
  RequestTarget target;
  try {
    target = parse_target(request.target);
  } catch (...) {
    // handle() parses the target again, fails in the same way and builds the error response, so
    // the exception caught here can be dropped.
    return handle(request);
  }
  RouteMatch match = match_route(routes, request.method, target);
  // Handlers of these patterns must not call session(): it may wait for a connection, and that
  // would hold up a network thread and the clients it serves.
  bool store_free = match.pattern == "/healthz" || match.pattern == "/" || match.pattern == "/{file}";
  // route is null for both a 404 and a 405. handle() answers those without making a RouteCall, and
  // so without the store.
  if (match.route && !store_free) return std::nullopt;
  return handle(request);
}

std::string Service::Impl::service_exposition() const {
  std::string out = metrics.exposition();
  // Pool figures appear only when the host has them, and coalescing figures only when the commit
  // window is above 0.
  if (std::optional<zkcore::platform::ConnectionPoolStats> pool = host.pool_stats()) out += pool_exposition(*pool);
  if (coalescer) out += coalescing_exposition(coalescer->counts());
  return out;
}

HttpResponse Service::Impl::handle(const HttpRequest& request) {
  RequestTarget target;
  try {
    target = parse_target(request.target);
  } catch (...) {
    HttpResponse response = failure(std::current_exception());
    // One label for all targets that lead to no pattern, so that arbitrary paths do not each add a
    // label of their own to the metrics.
    response.route = "-";
    return response;
  }
  RouteMatch match = match_route(routes, request.method, target);
  if (match.route) {
    // The call refers to request and target, which both outlive it here. It is destroyed on
    // return, so its connection is back in the pool before Service::handle compresses the answer.
    RouteCall call(request, target, std::move(match.parameters), host);
    return answer(*match.route, call);
  }
  HttpResponse response;
  if (match.pattern.empty()) {
    response = json_response(404, error_body("not_found", "no such route: " + target.path));
    response.route = "-";
  } else {
    // The path matched a pattern but none of its routes has this method. DELETE on "/v1/legs" gets
    // "Allow: GET, POST" and is labelled with the pattern, unlike the 404 above.
    response = refused({405, "usage", "method " + request.method + " is not allowed here"});
    response.headers.emplace_back("Allow", match.allowed);
    response.route = match.pattern;
  }
  return response;
}

Service::Service(zkcore::platform::Host& host, const ServeSettings& settings)
    : impl_(std::make_unique<Impl>(host, settings)) {}

// Defined here because destroying the pointer needs the complete Impl. The reading thread is
// Impl's last member and so the first destroyed: it is stopped and joined while the index and the
// metrics still exist.
Service::~Service() = default;

void Service::read_legs_in_background() {
  // The thread uses a plain pointer to the Impl, which holds because the Impl owns the thread and
  // joins it before its other members go.
  impl_->reading = std::jthread([impl = impl_.get()](const std::stop_token& stop) { impl->read_legs(stop); });
}

std::optional<HttpResponse> Service::answer_at_once(const HttpRequest& request) {
  // nullopt means that nothing has been answered yet: the caller then has to pass the request to
  // handle() on a thread that may wait for the store.
  std::optional<HttpResponse> response = impl_->at_once(request);
  if (response) compress_if_accepted(request, *response);
  return response;
}

HttpResponse Service::handle(const HttpRequest& request) {
  HttpResponse response = impl_->handle(request);
  compress_if_accepted(request, response);
  return response;
}

const std::vector<Route>& Service::routes() const { return impl_->routes; }

void Service::count(const HttpRequest& request, const HttpResponse& response, double seconds) {
  // A response that carries no route is counted under "-", together with the targets that matched
  // no pattern.
  impl_->metrics.request(response.route.empty() ? "-" : response.route, method_label(request.method), response.status,
                         seconds);
}

void Service::access_log_dropped(std::int64_t lines) { impl_->metrics.access_log_dropped(lines); }

}  // namespace zkcore::serve
