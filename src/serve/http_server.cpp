#include "serve/http_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace zkcore::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A client connection, plain or over TLS (see StreamConnection).
class Connection {
 public:
  virtual ~Connection() = default;
  // Answers 503 instead of reading a request (a connection beyond the limit).
  virtual void start(bool refuse) = 0;
  // On shutdown: an idle connection is closed now; one with a request in
  // flight after its answer.
  virtual void close_when_idle() = 0;
};

}  // namespace

struct HttpServer::State {
  State(const ServeSettings& settings, Handler handler, Answered answered, std::function<void()> on_hangup)
      : settings(settings),
        handler(std::move(handler)),
        answered(std::move(answered)),
        on_hangup(std::move(on_hangup)),
        io(settings.workers),
        acceptor(net::make_strand(io)),
        signals(control, SIGTERM, SIGINT, SIGHUP),
        grace(control) {}

  ServeSettings settings;
  Handler handler;
  Answered answered;
  std::function<void()> on_hangup;
  net::io_context io;
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor;
  // Signals and the grace period run on the thread that called run(), apart
  // from the workers, which may all be busy answering.
  net::io_context control;
  net::signal_set signals;
  net::steady_timer grace;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::atomic<int> in_flight{0};
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>> open;

  void accept();
  void stop();
  // Waits for every connection to close, or the deadline; then stops run().
  void drain(Clock::time_point deadline);
  bool drained = true;
  void forget(const std::shared_ptr<Connection>& connection);
};

namespace {

const char* reason_body(int status) {
  switch (status) {
    case 400:
      return R"({"error":"usage","message":"malformed HTTP request","fields":{}})";
    case 408:
      return R"({"error":"usage","message":"the request did not arrive in time","fields":{}})";
    case 413:
      return R"({"error":"usage","message":"the request body is too large","fields":{}})";
    case 431:
      return R"({"error":"usage","message":"the request headers are too large","fields":{}})";
    default:
      return R"({"error":"store","message":"too many connections; try again later","fields":{}})";
  }
}

// Every answer, of the operator's page and of the API alike, lets a browser
// run, load and send nothing but the page's own files, to this origin only,
// keeps the service's addresses out of other sites' Referer headers, and
// forbids guessing a content type.
template <class Body>
void set_security_headers(http::response<Body>& message) {
  message.set("Content-Security-Policy",
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  message.set("X-Content-Type-Options", "nosniff");
  message.set("Referrer-Policy", "no-referrer");
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Stream: beast::tcp_stream, or TlsStream (the TLS handshake comes first).
template <class Stream>
class StreamConnection : public Connection, public std::enable_shared_from_this<StreamConnection<Stream>> {
 public:
  StreamConnection(tcp::socket socket, HttpServer::State& server) requires std::same_as<Stream, beast::tcp_stream>
      : stream_(std::move(socket)), deadline_(stream_.get_executor()), server_(server) {}
  StreamConnection(tcp::socket socket, HttpServer::State& server) requires std::same_as<Stream, TlsStream>
      : stream_(std::move(socket), *server.tls), deadline_(stream_.get_executor()), server_(server) {}

  void start(bool refuse) override {
    auto self = this->shared_from_this();
    net::dispatch(stream_.get_executor(), [self, refuse] {
      if constexpr (std::same_as<Stream, TlsStream>) {
        self->arm(self->server_.settings.header_timeout_ms);
        self->stream_.async_handshake(net::ssl::stream_base::server, [self, refuse](beast::error_code error) {
          self->deadline_.cancel();
          if (error) return self->close();
          refuse ? self->answer_limit(503) : self->read_header();
        });
      } else {
        refuse ? self->answer_limit(503) : self->read_header();
      }
    });
  }

  void close_when_idle() override {
    auto self = this->shared_from_this();
    net::post(stream_.get_executor(), [self] {
      self->closing_ = true;
      if (!self->busy_) self->close();
    });
  }

 private:
  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.settings.max_header_bytes));
    parser_->body_limit(static_cast<std::uint64_t>(server_.settings.max_body_bytes));
    bool idle = requests_ > 0 && buffer_.size() == 0;
    arm(idle ? server_.settings.idle_timeout_ms : server_.settings.header_timeout_ms);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(beast::error_code error) {
    if (error) return read_failed(error);
    arrived_ = Clock::now();
    busy_ = true;
    arm(server_.settings.request_timeout_ms);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->on_body(error); });
  }

  // Bounds the read under way: when the time is up, the read is cancelled
  // (the socket stays open, for the 408).
  void arm(int ms) {
    timed_out_ = false;
    deadline_.expires_after(std::chrono::milliseconds(ms));
    deadline_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(self->stream_).socket().cancel(ignored);
    });
  }

  void read_failed(beast::error_code error) {
    deadline_.cancel();
    if (timed_out_) error = beast::error::timeout;
    if (error == http::error::header_limit) return answer_limit(431);
    if (error == http::error::body_limit) return answer_limit(413);
    if (error == beast::error::timeout) {
      // A connection that sent nothing of a request is just closed.
      bool started = busy_ || buffer_.size() > 0 || parser_->got_some();
      return started ? answer_limit(408) : close();
    }
    if (error == http::error::end_of_stream || error == net::error::eof || error == net::error::connection_reset ||
        error == net::error::operation_aborted) {
      return close();
    }
    answer_limit(400);
  }

  void on_body(beast::error_code error) {
    if (error) return read_failed(error);
    deadline_.cancel();
    http::request<http::string_body> message = parser_->release();
    HttpRequest request{std::string(message.method_string()),
                        std::string(message.target()),
                        std::string(message[http::field::authorization]),
                        std::move(message.body()),
                        std::string(message[http::field::if_none_match]),
                        std::string(message[http::field::accept_encoding])};
    bool keep_alive = message.keep_alive();
    ++requests_;
    server_.in_flight++;
    HttpResponse response = server_.handler(request);
    server_.in_flight--;
    write(request, response, keep_alive && !closing_ && !server_.stopping);
  }

  void write(const HttpRequest& request, const HttpResponse& response, bool keep_alive) {
    if (response.more_body) return write_streamed(request, response, keep_alive);
    auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
    message->set(http::field::server, "legctl");
    message->set(http::field::content_type, response.content_type);
    set_security_headers(*message);
    for (const auto& [name, value] : response.headers) message->set(name, value);
    message->keep_alive(keep_alive);
    message->body() = response.body;
    message->prepare_payload();
    // A 304 has no content, and its Content-Length would have to be the
    // 200's: it goes without one.
    if (response.status == 304) message->erase(http::field::content_length);
    double seconds = std::chrono::duration<double>(Clock::now() - arrived_).count();
    if (server_.answered) server_.answered(request, response, seconds);
    // A client that does not read its answer is given up.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(server_.settings.request_timeout_ms));
    http::async_write(stream_, *message,
                      [self = this->shared_from_this(), message, keep_alive](beast::error_code error, std::size_t) {
                        self->busy_ = false;
                        beast::get_lowest_layer(self->stream_).expires_never();
                        if (error || !keep_alive || self->closing_) return self->close();
                        self->read_header();
                      });
  }

  // The header and then the body of a streamed answer (HttpResponse::
  // more_body) as chunks, each piece asked for once the last is written.
  struct Streamed {
    http::response<http::buffer_body> message;
    std::optional<http::response_serializer<http::buffer_body>> serializer;
    std::string piece;
    std::function<bool(std::string&)> more;
  };

  void write_streamed(const HttpRequest& request, const HttpResponse& response, bool keep_alive) {
    auto out = std::make_shared<Streamed>();
    out->message.result(static_cast<http::status>(response.status));
    out->message.version(11);
    out->message.set(http::field::server, "legctl");
    out->message.set(http::field::content_type, response.content_type);
    set_security_headers(out->message);
    for (const auto& [name, value] : response.headers) out->message.set(name, value);
    out->message.keep_alive(keep_alive);
    out->message.chunked(true);
    out->message.body().data = nullptr;
    out->message.body().more = true;
    out->piece = response.body;
    out->more = response.more_body;
    out->serializer.emplace(out->message);
    double seconds = std::chrono::duration<double>(Clock::now() - arrived_).count();
    if (server_.answered) server_.answered(request, response, seconds);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(server_.settings.request_timeout_ms));
    http::async_write_header(stream_, *out->serializer,
                             [self = this->shared_from_this(), out, keep_alive](beast::error_code error, std::size_t) {
                               if (error) return self->close();
                               self->write_piece(out, keep_alive);
                             });
  }

  void write_piece(const std::shared_ptr<Streamed>& out, bool keep_alive) {
    try {
      while (out->piece.empty() && out->more(out->piece)) {
      }
    } catch (...) {
      return close();
    }
    out->message.body().data = out->piece.empty() ? nullptr : out->piece.data();
    out->message.body().size = out->piece.size();
    out->message.body().more = !out->piece.empty();
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(server_.settings.request_timeout_ms));
    http::async_write(stream_, *out->serializer,
                      [self = this->shared_from_this(), out, keep_alive](beast::error_code error, std::size_t) {
                        if (error == http::error::need_buffer) error = {};
                        if (error) return self->close();
                        if (!out->serializer->is_done()) {
                          out->piece.clear();
                          return self->write_piece(out, keep_alive);
                        }
                        self->busy_ = false;
                        beast::get_lowest_layer(self->stream_).expires_never();
                        if (!keep_alive || self->closing_) return self->close();
                        self->read_header();
                      });
  }

  // Answers a request that broke a limit (or a connection beyond the
  // limit), then closes the connection.
  void answer_limit(int status) {
    if (!arrived_time_known()) arrived_ = Clock::now();
    HttpRequest request{"-", "-", "", "", ""};
    if (parser_ && parser_->is_header_done()) {
      request.method = std::string(parser_->get().method_string());
      request.target = std::string(parser_->get().target());
    }
    HttpResponse response{.status = status, .body = reason_body(status)};
    if (status == 503) response.headers.emplace_back("Retry-After", "1");
    response.route = "-";
    busy_ = true;
    write(request, response, false);
  }

  bool arrived_time_known() const { return arrived_ != Clock::time_point{}; }

  void close() {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).close();
    server_.forget(this->shared_from_this());
  }

  Stream stream_;
  net::steady_timer deadline_;
  bool timed_out_ = false;
  HttpServer::State& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Clock::time_point arrived_{};
  int requests_ = 0;
  bool busy_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace

void HttpServer::State::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (error) {
      if (!stopping && acceptor.is_open()) accept();
      return;
    }
    std::shared_ptr<Connection> connection;
    if (tls) {
      connection = std::make_shared<StreamConnection<TlsStream>>(std::move(socket), *this);
    } else {
      connection = std::make_shared<StreamConnection<beast::tcp_stream>>(std::move(socket), *this);
    }
    bool refused = ++connections > settings.max_connections;
    {
      std::lock_guard lock(mutex);
      open.insert(connection);
    }
    connection->start(refused);
    accept();
  });
}

void HttpServer::State::forget(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex);
  if (open.erase(connection)) --connections;
}

void HttpServer::State::stop() {
  stopping = true;
  net::post(acceptor.get_executor(), [this] {
    beast::error_code ignored;
    acceptor.close(ignored);
  });
  std::lock_guard lock(mutex);
  for (const auto& connection : open) connection->close_when_idle();
}

void HttpServer::State::drain(Clock::time_point deadline) {
  if (connections == 0) return control.stop();
  if (Clock::now() >= deadline) {
    drained = in_flight == 0;
    return control.stop();
  }
  grace.expires_after(std::chrono::milliseconds(20));
  grace.async_wait([this, deadline](beast::error_code) { drain(deadline); });
}

HttpServer::HttpServer(const ServeSettings& settings, Handler handler, Answered answered,
                       std::function<void()> on_hangup)
    : state_(std::make_shared<State>(settings, std::move(handler), std::move(answered), std::move(on_hangup))) {
  if (!settings.tls_cert.empty()) {
    net::ssl::context& tls = state_->tls.emplace(net::ssl::context::tls_server);
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                    net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    tls.use_certificate_chain_file(settings.tls_cert);
    tls.use_private_key_file(settings.tls_key, net::ssl::context::pem);
  }
  tcp::endpoint endpoint(net::ip::make_address(settings.listen_address), static_cast<unsigned short>(settings.port));
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(net::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

bool HttpServer::run() {
  State& state = *state_;
  state.accept();
  std::vector<std::thread> workers;
  auto work = net::make_work_guard(state.io);
  workers.reserve(state.settings.workers);
  for (int i = 0; i < state.settings.workers; ++i) workers.emplace_back([&state] { state.io.run(); });

  std::function<void(beast::error_code, int)> on_signal = [&](beast::error_code error, int number) {
    if (error) return;
    if (number == SIGHUP) {
      if (state.on_hangup) state.on_hangup();
      state.signals.async_wait(on_signal);
      return;
    }
    state.stop();
    state.drain(Clock::now() + std::chrono::milliseconds(state.settings.grace_ms));
  };
  state.signals.async_wait(on_signal);
  state.control.run();

  work.reset();
  if (!state.drained) {
    for (auto& worker : workers) worker.detach();
    return false;
  }
  state.io.stop();
  for (auto& worker : workers) worker.join();
  return true;
}

}  // namespace zkcore::serve
