// serve: the leg module as an HTTP service that nodes report to and
// monitoring scrapes (see serve/service.h for what it answers).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "serve/access_log.h"
#include "serve/http_server.h"
#include "serve/process_limits.h"
#include "serve/serve_settings.h"
#include "serve/service.h"

namespace zkcore::cli {
namespace {

// What the command line overrides; an empty member leaves the configured setting in force.
struct ServeArgs {
  std::optional<std::string> listen;
  std::optional<int> port;
};

zkcore::platform::LogFormat log_format(const zkcore::platform::Configuration& configuration) {
  if (!configuration.has("LOG_FORMAT")) return zkcore::platform::LogFormat::text;
  return zkcore::platform::parse_log_format(configuration.get_string("LOG_FORMAT"));
}

// Blocks until the server stops. A clean stop returns normally; one that leaves requests running
// ends the process here.
void run_service(const GlobalOptions& options, const ServeArgs& args) {
  auto host = open_host(options, StoreWaits::each_bounded);
  serve::ServeSettings settings = serve::ServeSettings::read(host->settings());
  // Applied after the configuration is read, so the command line wins. A given port of 0 counts as
  // given, since the optional is tested and not the number.
  if (args.listen) settings.listen_address = *args.listen;
  if (args.port) settings.port = *args.port;
  zkcore::platform::Logger logger = host->logger("legctl.serve");
  serve::ignore_file_size_signal();
  // The limit is raised first and the result is compared with the configured connection counts. A
  // shortage is only logged; startup goes on.
  if (auto shortage = serve::descriptor_shortage(serve::raise_descriptor_limit(), settings.max_connections,
                                                 settings.store_connections)) {
    logger.warning("{}", *shortage);
  }
  host->pool_connections(settings.store_connections);
  serve::AccessLog access_log(settings.access_log, log_format(host->settings()), host->clock(), logger);
  serve::Service service(*host, settings);
  service.read_legs_in_background();
  // The handlers hold references to `service` and `access_log`. Both are declared before the
  // server, so they are destroyed after it.
  serve::HttpServer server(
      settings,
      {.at_once = [&service](const serve::HttpRequest& request) { return service.answer_at_once(request); },
       .on_worker = [&service](const serve::HttpRequest& request,
                               const serve::Respond& respond) { respond(service.handle(request)); },
       .answered =
           [&](const serve::HttpRequest& request, const serve::HttpResponse& response, double seconds) {
             // A dropped line is reported to the service, and the request is counted whether or
             // not its line was written.
             if (!access_log.write(request, response, seconds)) service.access_log_dropped(1);
             service.count(request, response, seconds);
           },
       .on_hangup = [&access_log] { access_log.reopen(); }},
      logger);
  logger.info("listening on {}:{} with {} workers and {} store connections", settings.listen_address, server.port(),
              settings.workers, settings.store_connections);
  // server.port() gives the real port when the setting is 0. std::endl flushes, so a program
  // reading the output through a pipe sees the line before run() blocks.
  std::cout << "Listening on " << settings.listen_address << ":" << server.port() << std::endl;
  if (!server.run()) {
    logger.warning("stopped with requests still running after the grace period of {} ms", settings.grace_ms);
    // _Exit runs no destructors, which could otherwise tear down objects that running requests
    // still use. It need not flush stdio either, so that is done first.
    std::fflush(nullptr);
    std::_Exit(kFailure);
  }
  logger.info("stopped");
}

}  // namespace

void add_serve_command(CLI::App& app, const GlobalOptions& options) {
  // Shared with the callback, which keeps the parsed values alive after this function returns;
  // add_option binds to the members of this same object.
  auto args = std::make_shared<ServeArgs>();
  CLI::App* sub = add_command(
      app, "serve", "Serve the legs over HTTP: node reports in, state out, metrics",
      "JSON over HTTP/1.1 under /v1/ (reports, legs), /metrics in the Prometheus text format, /healthz and "
      "/readyz. Every /v1/ request needs a bearer token (legctl token create). Settings: the SERVE_* entries of "
      "the configuration. SIGTERM stops it after the requests in flight (within SERVE_GRACE_MS), SIGHUP reopens "
      "the access log.",
      "legctl serve");
  sub->add_option("--listen", args->listen, "Address to listen on (SERVE_LISTEN_ADDRESS; default 127.0.0.1)");
  sub->add_option("--port", args->port, "Port (SERVE_PORT; default 8080; 0 picks a free one)")
      ->check(number_from("a port", 0, 65535));
  sub->callback([&options, args] { run_service(options, *args); });
}

}  // namespace zkcore::cli
