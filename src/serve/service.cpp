#include "serve/service.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <semaphore>
#include <string_view>
#include <vector>

#include "serve/json_body.h"
#include "serve/page_response.h"
#include "zkcore_leg/app/api_token.h"
#include "zkcore_leg/app/explanation.h"
#include "zkcore_leg/app/failure.h"
#include "zkcore_leg/app/in_doubt.h"
#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/json_assignments.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/leg_edits.h"
#include "zkcore_leg/app/leg_list.h"
#include "zkcore_leg/app/leg_metrics.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/record_document.h"
#include "zkcore_leg/app/report_batch.h"
#include "zkcore_leg/app/saved_leg.h"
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

// An answer decided before the route's work: 401, 403, 405.
struct Denial {
  int status;
  const char* kind;
  std::string message;
};

Json error_body(const char* kind, const std::string& message) {
  return {{"error", kind}, {"message", message}, {"fields", Json::object()}};
}

HttpResponse json_response(int status, const Json& body) {
  return {.status = status, .body = body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// What a client is told of a failure of the store (or another unexpected
// error), without the store's own message.
std::string store_failure_message(const std::exception_ptr& error, int status) {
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

// The request target split into its path segments and decoded query
// parameters.
struct Target {
  std::string path;
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
};

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (error != std::errc() || end != text.data() + i + 3)
        throw app::InputError("malformed percent escape in the URL");
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Target parse_target(const std::string& target) {
  Target out;
  std::size_t question = target.find('?');
  out.path = target.substr(0, question);
  std::string_view path = out.path;
  while (!path.empty()) {
    path.remove_prefix(1);
    std::size_t slash = path.find('/');
    out.segments.push_back(percent_decoded(path.substr(0, slash)));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  if (question == std::string::npos) return out;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t equals = pair.find('=');
    std::string name = percent_decoded(pair.substr(0, equals));
    out.query[name] = equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return out;
}

std::int64_t integer_in(std::string_view what, const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw app::InputError(std::string(what) + " \"" + text + "\" is not an integer");
  }
  return value;
}

std::optional<std::int64_t> integer_parameter(const Target& target, const std::string& name) {
  auto found = target.query.find(name);
  if (found == target.query.end()) return std::nullopt;
  return integer_in(name, found->second);
}

bool flag_parameter(const Target& target, const std::string& name) {
  auto found = target.query.find(name);
  if (found == target.query.end()) return false;
  if (found->second == "true" || found->second == "1" || found->second.empty()) return true;
  if (found->second == "false" || found->second == "0") return false;
  throw app::InputError(name + " must be true or false, not \"" + found->second + "\"");
}

// An id given in a JSON body ("reporter", "leg").
std::int64_t id_member(const Json& object, const char* name) {
  try {
    return zkcore::platform::integer_of(object.at(name));
  } catch (const std::invalid_argument&) {
    throw app::InputError(std::string("\"") + name + "\" must be an id (an integer), not " +
                          zkcore::platform::json_kind(object.at(name)));
  }
}

std::string bearer_token(const std::string& authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return "";
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return "";
  }
  return authorization.substr(kScheme.size());
}

Json configuration_of(const Leg& leg, int version, bool diff) {
  if (!diff) return version == 1 ? leg.get_config_dict_v1() : leg.get_config_dict_v2();
  try {
    return version == 1 ? leg.get_config_changes_v1() : leg.get_config_changes_v2();
  } catch (const zkcore::platform::InvalidConfigurationException& e) {
    throw zkcore::platform::InvalidConfigurationException(
        std::string("no change set: the node must take the whole document (") + e.what() + ")");
  }
}

}  // namespace

struct Service::Impl {
  Impl(zkcore::platform::Host& host, const ServeSettings& settings)
      : host(host), settings(settings), store_slots(settings.store_connections) {}

  zkcore::platform::Host& host;
  ServeSettings settings;
  ServiceMetrics metrics;
  std::counting_semaphore<1024> store_slots;

  HttpResponse handle(const HttpRequest& request);
  HttpResponse with_session(
      const HttpRequest& request, const Target& target, std::string route, bool needs_token,
      const std::function<Json(zkcore::platform::Session&, const app::ApiToken*, HttpResponse&)>& work);
  HttpResponse failure(const std::exception_ptr& error);
  HttpResponse refused(const Denial& denial);

  Json reports(zkcore::platform::Session& session, const app::ApiToken& token, const std::string& body);
  Json create_leg(zkcore::platform::Session& session, const std::string& body, bool show_secrets,
                  HttpResponse& response) const;
  Json update_leg(zkcore::platform::Session& session, std::int64_t id, const std::string& body,
                  bool show_secrets) const;
  Json saved_leg_document(zkcore::platform::Session& session, const Json& saved, bool show_secrets) const;
  void warn(const std::string& message) const;
  Json delete_leg(zkcore::platform::Session& session, std::int64_t id, const Target& target);
  Json list_legs(zkcore::platform::Session& session, const Target& target);
  Json history(zkcore::platform::Session& session, std::int64_t id, const Target& target, HttpResponse& response) const;
  Json health(zkcore::platform::Session& session, std::int64_t id);
};

HttpResponse Service::Impl::failure(const std::exception_ptr& error) {
  app::Failure failure = app::classify_failure(error);
  int status = http_status(error, failure.kind);
  if (failure.kind == app::FailureKind::store) {
    // A store's own message may hold the statement and where the store is:
    // it goes to the log, and the client is told what it can act on.
    warn("answered " + std::to_string(status) + ": " + failure.message);
    failure.message = failure.headline = store_failure_message(error, status);
  }
  HttpResponse response = json_response(status, app::failure_document(failure));
  if (status == 503) {
    metrics.store_error();
    response.headers.emplace_back("Retry-After", "1");
  }
  return response;
}

HttpResponse Service::Impl::refused(const Denial& denial) {
  HttpResponse response = json_response(denial.status, error_body(denial.kind, denial.message));
  if (denial.status == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer");
  return response;
}

// Opens the request's session (waiting for a free store connection),
// checks the token, and runs `work`; its document is the answer's body.
HttpResponse Service::Impl::with_session(
    const HttpRequest& request, const Target&, std::string route, bool needs_token,
    const std::function<Json(zkcore::platform::Session&, const app::ApiToken*, HttpResponse&)>& work) {
  HttpResponse response;
  try {
    store_slots.acquire();
    struct Release {
      std::counting_semaphore<1024>& slots;
      ~Release() { slots.release(); }
    } release{store_slots};
    zkcore::platform::Session session(host);
    std::unique_ptr<app::ApiToken> token;
    std::string given = bearer_token(request.authorization);
    if (!given.empty()) token = app::find_token(session, given);
    if (needs_token && !token) {
      response = refused({401, "unauthorized",
                          given.empty() ? "this request needs \"Authorization: Bearer TOKEN\""
                                        : "the token is not valid (unknown or revoked)"});
    } else {
      if (token) response.token_id = token->public_id;
      Json body = work(session, token.get(), response);
      if (response.body.empty()) {
        int status = response.status;
        std::string token_id = response.token_id;
        auto headers = response.headers;
        response = json_response(status, body);
        response.token_id = token_id;
        response.headers = headers;
      }
    }
  } catch (const Denial& denial) {
    std::string token_id = response.token_id;
    response = refused(denial);
    response.token_id = token_id;
  } catch (...) {
    std::string token_id = response.token_id;
    response = failure(std::current_exception());
    response.token_id = token_id;
  }
  response.route = std::move(route);
  return response;
}

namespace {

void require_scope(const app::ApiToken& token, bool write) {
  if (token.scope == app::TokenScopes::node) {
    throw Denial{403, "forbidden", "a node token may only post its node's reports"};
  }
  if (write && token.scope != app::TokenScopes::write) {
    throw Denial{403, "forbidden", "this token may only read"};
  }
}

bool secrets_shown(const app::ApiToken& token, const Target& target) {
  if (!flag_parameter(target, "show_secrets")) return false;
  if (token.scope != app::TokenScopes::write) throw Denial{403, "forbidden", "this token may not see secrets"};
  return true;
}

std::int64_t leg_id_in(const Target& target) { return integer_in("the leg id", target.segments.at(2)); }

}  // namespace

Json Service::Impl::reports(zkcore::platform::Session& session, const app::ApiToken& token,
                            const std::string& body_text) {
  if (token.scope == app::TokenScopes::read) throw Denial{403, "forbidden", "this token may only read"};
  Json body = parse_json_body(body_text, settings.max_json_depth);
  if (!body.is_object())
    throw app::InputError("the body must be a JSON object {\"reporter\": ..., \"reports\": [...]}");
  bool node_token = token.scope == app::TokenScopes::node;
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
    if (report.contains("reporter") && id_member(report, "reporter") != *reporter) {
      throw Denial{403, "forbidden", "a report claims another reporter than the batch's"};
    }
    incoming.push_back({id_member(report, "leg"), report});
  }
  metrics.report_batch(incoming.size());
  std::vector<app::ReportOutcome> outcomes;
  try {
    outcomes = session.atomic([&] { return app::store_reports(session, *reporter, incoming, node_token); });
  } catch (const zkcore::platform::CommitInDoubt& e) {
    throw app::InDoubtWrite(e,
                            "If it was, the reports answered as stored now are stored: GET /v1/legs/{id} shows each "
                            "node's stored report",
                            {{"reporter", *reporter}});
  }
  Json results = Json::array();
  std::int64_t stored = 0;
  for (const app::ReportOutcome& outcome : outcomes) {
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

Json Service::Impl::create_leg(zkcore::platform::Session& session, const std::string& body_text, bool show_secrets,
                               HttpResponse& response) const {
  Json body = parse_json_body(body_text, settings.max_json_depth);
  if (!body.is_object() || !body.contains("type") || !body.at("type").is_string()) {
    throw app::InputError("the body must be a JSON object with \"type\" (interfaceleg or mobilebroadbandleg)");
  }
  const zkcore::platform::RecordType& type =
      app::leg_type_named(session.registry(), body.at("type").get<std::string>());
  app::Assignments assignments = app::json_assignments(type, body, app::refused_at_creation, host.clock(), {"type"});
  Json saved;
  try {
    session.atomic([&] {
      std::unique_ptr<zkcore::platform::Record> record = zkcore::platform::create_record(session, type);
      Leg& leg = static_cast<Leg&>(*record);
      app::require_owner_references(type, assignments);
      app::assign_fields(leg, assignments);
      validate(leg, assignments);
      leg.save();
      saved = app::saved_leg_summary(leg);
    });
  } catch (const zkcore::platform::AfterCommitError& e) {
    warn(app::after_commit_warning(saved, e));
  } catch (const zkcore::platform::CommitInDoubt& e) {
    std::string id = saved.at("id").dump();
    throw app::InDoubtWrite(e,
                            "If it was, leg " + id + " (tunnel port " + saved.at("tunnel_port").dump() +
                                ") exists: GET /v1/legs/" + id + " finds it; if it finds no leg, nothing was stored",
                            {{"leg", saved}});
  }
  response.status = 201;
  response.headers.emplace_back("Location", "/v1/legs/" + saved.at("id").dump());
  return saved_leg_document(session, saved, show_secrets);
}

Json Service::Impl::update_leg(zkcore::platform::Session& session, std::int64_t id, const std::string& body_text,
                               bool show_secrets) const {
  Json body = parse_json_body(body_text, settings.max_json_depth);
  Json saved;
  try {
    session.atomic([&] {
      std::shared_ptr<Leg> leg = app::find_leg(session, id);
      app::Assignments assignments = app::json_assignments(leg->type(), body, app::refused_at_update, host.clock());
      app::assign_fields(*leg, assignments);
      validate(*leg, assignments);
      leg->save();
      saved = app::saved_leg_summary(*leg);
    });
  } catch (const zkcore::platform::AfterCommitError& e) {
    warn(app::after_commit_warning(saved, e));
  } catch (const zkcore::platform::CommitInDoubt& e) {
    std::string leg = std::to_string(id);
    throw app::InDoubtWrite(e, "If it was, leg " + leg + " has the new values: GET /v1/legs/" + leg + " shows it",
                            {{"leg", {{"id", id}}}});
  }
  return saved_leg_document(session, saved, show_secrets);
}

// The committed leg `saved` as the answer shows it; when it cannot be read
// back, what is known of it, since the write is done all the same.
Json Service::Impl::saved_leg_document(zkcore::platform::Session& session, const Json& saved, bool show_secrets) const {
  try {
    return app::leg_document(*app::find_leg(session, saved.at("id").get<std::int64_t>()), show_secrets);
  } catch (const std::exception& e) {
    warn(app::read_back_warning(saved, e));
    return saved;
  }
}

void Service::Impl::warn(const std::string& message) const { host.logger("legctl.serve").warning("{}", message); }

Json Service::Impl::delete_leg(zkcore::platform::Session& session, std::int64_t id, const Target& target) {
  std::string text;
  try {
    session.atomic([&] {
      std::shared_ptr<Leg> leg = app::find_leg(session, id);
      zkcore::platform::DeleteArgs args;
      auto user = target.query.find("user");
      if (user != target.query.end()) args.user = app::find_user(session, user->second);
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

Json Service::Impl::list_legs(zkcore::platform::Session& session, const Target& target) {
  auto state = target.query.find("state");
  return app::leg_rows(
      session,
      {.bond = integer_parameter(target, "bond"),
       .space = integer_parameter(target, "space"),
       .overall_state = state == target.query.end() ? std::nullopt : std::optional<std::string>(state->second)});
}

// The history as JSON, or with ?format=svg as the timeline of `legctl leg
// history --svg`.
Json Service::Impl::history(zkcore::platform::Session& session, std::int64_t id, const Target& target,
                            HttpResponse& response) const {
  auto format = target.query.find("format");
  bool svg = format != target.query.end() && format->second == "svg";
  if (format != target.query.end() && !svg && format->second != "json") {
    throw app::InputError("format must be json or svg, not \"" + format->second + "\"");
  }
  std::optional<std::int64_t> start = integer_parameter(target, "start");
  if (!start) throw app::InputError("start (seconds since the epoch) is missing");
  std::int64_t end =
      integer_parameter(target, "end")
          .value_or(std::chrono::floor<std::chrono::seconds>(host.clock().now()).time_since_epoch().count());
  if (end <= *start) throw app::InputError("end must be after start");
  std::shared_ptr<Leg> leg = app::find_leg(session, id);
  zkcore::leg::TimeSeriesRead<std::vector<zkcore::leg::StateInterval>> read = leg->read_state_history(*start, end);
  if (read.error) throw app::TimeSeriesUnavailable("the state history of " + leg->str(), *read.error, {{"leg", id}});
  if (svg) {
    response.content_type = "image/svg+xml";
    response.body = app::state_timeline_svg(leg->str(), read.value, *start, end);
    return Json();
  }
  return app::state_history_document(*leg, *start, end, read.value);
}

Json Service::Impl::health(zkcore::platform::Session& session, std::int64_t id) {
  std::shared_ptr<Leg> leg = app::find_leg(session, id);
  std::shared_ptr<zkcore::platform::LegTunerFacade> tuning = leg->latest_tuning();
  std::optional<std::string> tuner_status = leg->active_tuner_status();
  return {{"leg", id},
          {"text", leg->str()},
          {"severe_packet_reordering", leg->severe_packet_reordering()},
          {"latest_tuning", tuning ? app::record_fields(*tuning) : Json(nullptr)},
          {"active_tuner_status", tuner_status ? Json(*tuner_status) : Json(nullptr)}};
}

HttpResponse Service::Impl::handle(const HttpRequest& request) {
  Target target;
  try {
    target = parse_target(request.target);
  } catch (...) {
    HttpResponse response = failure(std::current_exception());
    response.route = "-";
    return response;
  }
  const std::string& method = request.method;
  const auto& s = target.segments;
  auto not_allowed = [&](std::string route, const char* allowed) {
    HttpResponse response = refused({405, "usage", "method " + method + " is not allowed here"});
    response.headers.emplace_back("Allow", allowed);
    response.route = std::move(route);
    return response;
  };

  if (target.path == "/healthz") {
    HttpResponse response = json_response(200, {{"status", "ok"}});
    response.route = "/healthz";
    return response;
  }
  if (target.path == "/readyz") {
    return with_session(request, target, "/readyz", false,
                        [](zkcore::platform::Session& session, const app::ApiToken*, auto&) {
                          session.connection().execute("SELECT 1");
                          return Json{{"status", "ready"}};
                        });
  }
  if (target.path == "/metrics") {
    HttpResponse response =
        with_session(request, target, "/metrics", settings.metrics_token,
                     [this](zkcore::platform::Session& session, const app::ApiToken* token, HttpResponse& response) {
                       if (token && token->scope == app::TokenScopes::node && settings.metrics_token) {
                         throw Denial{403, "forbidden", "a node token may only post its node's reports"};
                       }
                       response.content_type = "text/plain; version=0.0.4";
                       response.body = app::leg_state_exposition(app::leg_states(session)) + metrics.exposition();
                       return Json();
                     });
    return response;
  }
  if (const PageFile* file = page_file(target.path)) {
    if (method != "GET") return not_allowed(file->immutable ? "/{file}" : "/", "GET");
    return page_response(*file, request);
  }
  if (s.size() < 2 || s[0] != "v1") {
    HttpResponse response = json_response(404, error_body("not_found", "no such route: " + target.path));
    response.route = "-";
    return response;
  }
  if (s.size() == 2 && s[1] == "reports") {
    if (method != "POST") return not_allowed("/v1/reports", "POST");
    return with_session(request, target, "/v1/reports", true,
                        [&](zkcore::platform::Session& session, const app::ApiToken* token, HttpResponse&) {
                          return reports(session, *token, request.body);
                        });
  }
  if (s.size() == 2 && s[1] == "token") {
    if (method != "GET") return not_allowed("/v1/token", "GET");
    return with_session(request, target, "/v1/token", true,
                        [](zkcore::platform::Session&, const app::ApiToken* token, HttpResponse&) {
                          return Json{{"id", token->public_id}, {"scope", token->scope}};
                        });
  }
  if (s.size() == 2 && s[1] == "legs") {
    if (method == "GET") {
      return with_session(request, target, "/v1/legs", true,
                          [&](zkcore::platform::Session& session, const app::ApiToken* token, HttpResponse&) {
                            require_scope(*token, false);
                            return list_legs(session, target);
                          });
    }
    if (method == "POST") {
      return with_session(request, target, "/v1/legs", true,
                          [&](zkcore::platform::Session& session, const app::ApiToken* token, HttpResponse& response) {
                            require_scope(*token, true);
                            return create_leg(session, request.body, secrets_shown(*token, target), response);
                          });
    }
    return not_allowed("/v1/legs", "GET, POST");
  }
  if (s.size() == 3 && s[1] == "legs") {
    const std::string route = "/v1/legs/{id}";
    if (method != "GET" && method != "PATCH" && method != "DELETE") return not_allowed(route, "GET, PATCH, DELETE");
    return with_session(request, target, route, true,
                        [&](zkcore::platform::Session& session, const app::ApiToken* token, HttpResponse&) {
                          require_scope(*token, method != "GET");
                          std::int64_t id = leg_id_in(target);
                          bool show_secrets = secrets_shown(*token, target);
                          if (method == "GET") return app::leg_document(*app::find_leg(session, id), show_secrets);
                          if (method == "PATCH") return update_leg(session, id, request.body, show_secrets);
                          return delete_leg(session, id, target);
                        });
  }
  if (s.size() == 4 && s[1] == "legs" &&
      (s[3] == "explanation" || s[3] == "config" || s[3] == "history" || s[3] == "health")) {
    const std::string route = "/v1/legs/{id}/" + s[3];
    if (method != "GET") return not_allowed(route, "GET");
    return with_session(request, target, route, true,
                        [&](zkcore::platform::Session& session, const app::ApiToken* token, HttpResponse& response) {
                          require_scope(*token, false);
                          std::int64_t id = leg_id_in(target);
                          if (s[3] == "explanation") return app::explain_leg(*app::find_leg(session, id), host.clock());
                          if (s[3] == "history") return history(session, id, target, response);
                          if (s[3] == "health") return health(session, id);
                          std::int64_t version = integer_parameter(target, "version").value_or(2);
                          if (version != 1 && version != 2) throw app::InputError("version must be 1 or 2");
                          bool show_secrets = secrets_shown(*token, target);
                          Json document = configuration_of(*app::find_leg(session, id), static_cast<int>(version),
                                                           flag_parameter(target, "diff"));
                          return show_secrets ? document : app::mask_secrets(document);
                        });
  }
  HttpResponse response = json_response(404, error_body("not_found", "no such route: " + target.path));
  response.route = "-";
  return response;
}

Service::Service(zkcore::platform::Host& host, const ServeSettings& settings)
    : impl_(std::make_unique<Impl>(host, settings)) {}

Service::~Service() = default;

HttpResponse Service::handle(const HttpRequest& request) { return impl_->handle(request); }

void Service::count(const HttpRequest& request, const HttpResponse& response, double seconds) {
  impl_->metrics.request(response.route.empty() ? "-" : response.route, response.route == "-" ? "-" : request.method,
                         response.status, seconds);
}

}  // namespace zkcore::serve
