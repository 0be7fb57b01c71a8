/*
 * Serves HTTP/1.1, plain or over TLS, on Boost.Asio and Beast. Network threads accept sockets and
 * run each connection on its own strand: header, body, answer, then the next request on the same
 * connection. A request goes first to at_once and otherwise to on_worker on the worker pool, whose
 * answer is posted back to the strand to be written. State holds what the connections share, with
 * the connection tables behind a mutex. The thread in run() handles signals, and on SIGTERM or
 * SIGINT stops accepting and gives open connections a grace period to close.
 */
#include "serve/http_server.h"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <csignal>
#include <map>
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

// Out of file descriptors, accepting waits this long before it tries again,
// and warns at most once per kFullWarningInterval.
constexpr std::chrono::milliseconds kAcceptPause{50};
constexpr std::chrono::seconds kFullWarningInterval{60};
// A body's first second is not held to the minimum rate.
constexpr std::chrono::seconds kBodyRateGrace{1};

// TLS 1.2 suites with an ephemeral key exchange (TLS 1.3 has only such).
constexpr const char* kForwardSecretSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// A client connection, plain or over TLS (see StreamConnection).
class Connection {
 public:
  virtual ~Connection() = default;
  // Answers 503 instead of reading a request (a connection beyond a limit).
  virtual void start(bool refuse) = 0;
  // On shutdown: an idle connection is closed now; one with a request in
  // flight after its answer.
  virtual void close_when_idle() = 0;
  // Closes the connection if it is still idle between requests (to make
  // room for a newcomer).
  virtual void evict() = 0;
};

}  // namespace

struct HttpServer::State {
  State(const ServeSettings& settings, Handlers handlers, zkcore::platform::Logger logger)
      : settings(settings),
        handlers(std::move(handlers)),
        logger(std::move(logger)),
        io(settings.network_threads),
        workers(static_cast<std::size_t>(settings.workers)),
        acceptor(net::make_strand(io)),
        accept_pause(acceptor.get_executor()),
        signals(control, SIGTERM, SIGINT, SIGHUP),
        grace(control) {}

  // Members are built in the order declared, so a context has to stand before what runs on it: io
  // before acceptor and accept_pause, control before signals and grace.
  ServeSettings settings;
  Handlers handlers;
  zkcore::platform::Logger logger;
  net::io_context io;
  net::thread_pool workers;
  // Empty means plain HTTP. The constructor fills it before the first accept, and admit() chooses
  // the kind of connection by it.
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor;
  net::steady_timer accept_pause;
  std::optional<Clock::time_point> last_full_warning;
  // Signals and the grace period run on the thread that called run(), apart
  // from the network threads.
  net::io_context control;
  net::signal_set signals;
  net::steady_timer grace;
  std::atomic<bool> stopping{false};
  // Requests handed to the workers and not yet answered. It is raised and lowered on the
  // connections' strands and read by drain() on the control thread, hence atomic.
  std::atomic<int> in_flight{0};

  // The open connections, their number by peer address, and the kept-alive
  // ones idle between requests, the longest idle first.
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>> open;
  std::map<net::ip::address, int> by_peer;
  std::map<std::uint64_t, std::weak_ptr<Connection>> waiting;
  // Numbers are handed out rising and not reused, so the first entry of `waiting` is the
  // connection idle longest. 0 is a valid place, which is why a connection keeps its own in an
  // optional.
  std::uint64_t next_waiting = 0;

  void accept();
  void admit(tcp::socket socket);
  void pause_accepting(const beast::error_code& error);
  void stop();
  // Waits for every connection to close, or the deadline; then stops run().
  void drain(Clock::time_point deadline);
  // Becomes false only if the grace period ends with requests in flight. drain() writes it on the
  // thread in run(), which reads it after control has stopped.
  bool drained = true;
  void forget(const std::shared_ptr<Connection>& connection, const net::ip::address& peer);
  std::uint64_t starts_waiting(const std::shared_ptr<Connection>& connection);
  void stops_waiting(std::uint64_t place);
};

namespace {

// Bodies for answers made without a handler. The default case serves 503, the one other status
// that answer_limit() is called with.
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

// The answer of a request that waited for a worker past its deadline.
HttpResponse too_late() {
  HttpResponse response{
      .status = 503,
      .body =
          R"({"error":"store","message":"the service is too busy to answer in time; try again later","fields":{}})"};
  response.headers.emplace_back("Retry-After", "1");
  response.route = "-";
  return response;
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
// Everything but the handler's work runs on the connection's strand.
template <class Stream>
class StreamConnection : public Connection, public std::enable_shared_from_this<StreamConnection<Stream>> {
 public:
  StreamConnection(tcp::socket socket, net::ip::address peer,
                   HttpServer::State& server) requires std::same_as<Stream, beast::tcp_stream>
      : stream_(std::move(socket)), deadline_(stream_.get_executor()), server_(server), peer_(std::move(peer)) {}
  StreamConnection(tcp::socket socket, net::ip::address peer,
                   HttpServer::State& server) requires std::same_as<Stream, TlsStream>
      : stream_(std::move(socket), *server.tls),
        deadline_(stream_.get_executor()),
        server_(server),
        peer_(std::move(peer)) {}

  void start(bool refuse) override {
    // Each pending operation holds a shared_ptr to the connection, so it outlives its removal from
    // State::open until its last handler has run.
    auto self = this->shared_from_this();
    net::dispatch(stream_.get_executor(), [self, refuse] {
      if constexpr (std::same_as<Stream, TlsStream>) {
        self->arm(self->server_.settings.header_timeout_ms);
        // The handshake is bounded by the header timeout. If it fails or runs out of time the
        // connection is closed without a word, as there is no TLS session to answer through; for
        // the same reason a refusal's 503 waits for the handshake.
        self->stream_.async_handshake(net::ssl::stream_base::server, [self, refuse](beast::error_code error) {
          self->deadline_.cancel();
          if (error) return self->close();
          refuse ? self->answer_limit(503) : self->await_request();
        });
      } else {
        refuse ? self->answer_limit(503) : self->await_request();
      }
    });
  }

  void close_when_idle() override {
    auto self = this->shared_from_this();
    // It must be posted, not run in place: stop() calls this while holding State::mutex, which
    // close() takes again through stop_waiting() and forget(). Posting also brings the flags onto
    // the strand that owns them.
    net::post(stream_.get_executor(), [self] {
      self->closing_ = true;
      if (!self->busy_) self->close();
    });
  }

  void evict() override {
    auto self = this->shared_from_this();
    net::post(stream_.get_executor(), [self] {
      // Looked at again on the strand, because a request may have begun after admit() picked this
      // connection. It is then left to finish, although the newcomer has been let in.
      if (self->waiting_place_) self->close();
    });
  }

 private:
  // Waits for the first byte of the next request (of the first one, on a
  // new connection). A kept-alive connection may be evicted while it waits.
  void await_request() {
    parser_.reset();
    // A client may send its next request before reading the last answer. Those bytes are in the
    // buffer already, so waiting for the socket could stall; the connection does not count as idle
    // either.
    if (buffer_.size() > 0) return read_header();
    arm(requests_ > 0 ? server_.settings.idle_timeout_ms : server_.settings.header_timeout_ms);
    if (requests_ > 0) waiting_place_ = server_.starts_waiting(this->shared_from_this());
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
                              self->stop_waiting();
                              // Committed before the error is looked at, so that read_failed() can
                              // tell from the buffer whether part of a request had come.
                              self->buffer_.commit(got);
                              if (error) return self->read_failed(error);
                              self->read_header();
                            });
  }

  void stop_waiting() {
    if (!waiting_place_) return;
    server_.stops_waiting(*waiting_place_);
    waiting_place_.reset();
  }

  void read_header() {
    // A Beast parser reads one message only, so each request gets a new one, with its limits set
    // before the first byte is parsed. The header timeout starts afresh here, after the wait for
    // the first byte.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.settings.max_header_bytes));
    parser_->body_limit(static_cast<std::uint64_t>(server_.settings.max_body_bytes));
    arm(server_.settings.header_timeout_ms);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(beast::error_code error) {
    if (error) return read_failed(error);
    // The request timeout, the worker's deadline and the logged duration all count from here, the
    // end of the header. Until busy_ is set a shutdown closes the connection at once; from here on
    // it waits for the answer.
    arrived_ = Clock::now();
    busy_ = true;
    body_bytes_ = 0;
    read_body();
  }

  // Reads what has come of the body; the next part is due by when the body
  // would fall below the minimum rate, and the whole request within the
  // request timeout.
  void read_body() {
    if (parser_->is_done()) return on_body();
    Clock::time_point due = arrived_ + std::chrono::milliseconds(server_.settings.request_timeout_ms);
    if (server_.settings.min_body_rate > 0) {
      // Counts the time by which one more byte is due. At a minimum of 1000 bytes a second with
      // 4999 received, at_rate is 5 s, so the next part is due 6 s after arrival with the grace
      // second, or at the request timeout if that is sooner. A rate of 0 leaves just the request
      // timeout.
      auto at_rate = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(body_bytes_ + 1) / server_.settings.min_body_rate));
      due = std::min(due, arrived_ + kBodyRateGrace + at_rate);
    }
    arm_until(due);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
                            if (error) return self->read_failed(error);
                            self->body_bytes_ += got;
                            self->read_body();
                          });
  }

  void arm(int ms) { arm_until(Clock::now() + std::chrono::milliseconds(ms)); }

  // Bounds the read under way: when the time is up, the read is cancelled
  // (the socket stays open, for the 408).
  void arm_until(Clock::time_point when) {
    timed_out_ = false;
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and
    // returns. So each arm replaces the last, and no more than one limit is pending.
    deadline_.expires_at(when);
    deadline_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(self->stream_).socket().cancel(ignored);
    });
  }

  void read_failed(beast::error_code error) {
    deadline_.cancel();
    if (closed_) return;
    // A read cancelled by the timer reports operation_aborted, the same as one cancelled for
    // another reason. The flag tells them apart, so that only the former can get a 408.
    if (timed_out_) error = beast::error::timeout;
    if (error == http::error::header_limit) return answer_limit(431);
    if (error == http::error::body_limit) return answer_limit(413);
    if (error == beast::error::timeout) {
      // A connection that sent nothing of a request is just closed.
      bool started = busy_ || buffer_.size() > 0 || (parser_ && parser_->got_some());
      return started ? answer_limit(408) : close();
    }
    // The client is gone or the read was called off, so there is nobody to answer. What is left
    // after this, such as a parse error, gets a 400.
    if (error == http::error::end_of_stream || error == net::error::eof || error == net::error::connection_reset ||
        error == net::error::operation_aborted) {
      return close();
    }
    answer_limit(400);
  }

  void on_body() {
    deadline_.cancel();
    http::request<http::string_body> message = parser_->release();
    head_ = message.method() == http::verb::head;
    // A HEAD request is passed on as GET, so handlers need not know of it; write() leaves out the
    // body and restores the name for the log. The deadline counts from the end of the header, so a
    // slow body uses up part of it.
    auto request = std::make_shared<HttpRequest>(
        HttpRequest{.method = head_ ? "GET" : std::string(message.method_string()),
                    .target = std::string(message.target()),
                    .authorization = std::string(message[http::field::authorization]),
                    .body = std::move(message.body()),
                    .if_none_match = std::string(message[http::field::if_none_match]),
                    .accept_encoding = std::string(message[http::field::accept_encoding]),
                    .deadline = arrived_ + std::chrono::milliseconds(server_.settings.request_deadline_ms)});
    keep_alive_ = message.keep_alive();
    ++requests_;
    request_ = request;
    // This runs on a network thread, so a handler that blocks here holds up other connections too.
    // Its answers take no worker and are not counted in in_flight.
    if (std::optional<HttpResponse> at_once = server_.handlers.at_once(*request)) return write(*at_once);
    server_.in_flight++;
    net::post(server_.workers, [self = this->shared_from_this(), request] {
      // May be called from whatever thread has the answer, as it only posts to the strand. Each
      // call lowers in_flight and starts a write, so on_worker has to call it exactly once per
      // request.
      Respond respond = [self](HttpResponse response) {
        net::post(self->stream_.get_executor(), [self, response = std::move(response)] {
          self->server_.in_flight--;
          self->write(response);
        });
      };
      // Time spent in the worker queue counts against the deadline. A request that is already late
      // is turned away before any work is done for it.
      if (Clock::now() >= request->deadline) return respond(too_late());
      self->server_.handlers.on_worker(*request, std::move(respond));
    });
  }

  void write(const HttpResponse& response) {
    // `stopping` is checked as well because stop() sets it before the posted close_when_idle()
    // reaches this strand.
    bool keep_alive = keep_alive_ && !closing_ && !server_.stopping;
    // A HEAD for a streamed answer takes the plain path below, so more_body is never called for
    // it.
    if (response.more_body && !head_) return write_streamed(response, keep_alive);
    auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
    message->set(http::field::server, "legctl");
    message->set(http::field::content_type, response.content_type);
    set_security_headers(*message);
    // set() replaces a field of the same name, so a header from the route wins over the ones set
    // above, and of two with one name the last is kept.
    for (const auto& [name, value] : response.headers) message->set(name, value);
    message->keep_alive(keep_alive);
    message->body() = response.body;
    // Derives Content-Length from the body, so it has to come after the body is set and before a
    // HEAD answer's body is cleared.
    message->prepare_payload();
    // A 304 has no content, and its Content-Length would have to be the
    // 200's: it goes without one. A HEAD answer keeps the length of its GET.
    // A streamed GET goes chunked, without a length, so its HEAD does too.
    if (response.status == 304 || (head_ && response.more_body)) message->erase(http::field::content_length);
    if (head_) message->body().clear();
    // Taken before the write, so the logged time runs from the end of the request's header to the
    // answer being ready, not to the client having it.
    double seconds = std::chrono::duration<double>(Clock::now() - arrived_).count();
    if (server_.handlers.answered) {
      HttpRequest logged = request_ ? *request_ : HttpRequest{"-", "-", "", "", ""};
      if (head_) logged.method = "HEAD";
      server_.handlers.answered(logged, response, seconds);
    }
    request_.reset();
    // A client that does not read its answer is given up.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(server_.settings.request_timeout_ms));
    http::async_write(stream_, *message,
                      [self = this->shared_from_this(), message, keep_alive](beast::error_code error, std::size_t) {
                        self->busy_ = false;
                        self->head_ = false;
                        // The stream's own timeout bounds writes only; reads go by deadline_. Left
                        // running, it would expire during the idle wait and close the connection.
                        beast::get_lowest_layer(self->stream_).expires_never();
                        if (error || !keep_alive || self->closing_) return self->close();
                        self->await_request();
                      });
  }

  // The header and then the body of a streamed answer (HttpResponse::
  // more_body) as chunks, each piece asked for once the last is written.
  struct Streamed {
    // The serializer keeps a reference to the message, so the message is declared first and the
    // struct is held by shared_ptr, never moved.
    http::response<http::buffer_body> message;
    std::optional<http::response_serializer<http::buffer_body>> serializer;
    std::string piece;
    std::function<bool(std::string&)> more;
  };

  void write_streamed(const HttpResponse& response, bool keep_alive) {
    auto out = std::make_shared<Streamed>();
    out->message.result(static_cast<http::status>(response.status));
    out->message.version(11);
    out->message.set(http::field::server, "legctl");
    out->message.set(http::field::content_type, response.content_type);
    set_security_headers(out->message);
    for (const auto& [name, value] : response.headers) out->message.set(name, value);
    out->message.keep_alive(keep_alive);
    out->message.chunked(true);
    // No data but more to come: the header can be written before the first piece is attached.
    out->message.body().data = nullptr;
    out->message.body().more = true;
    // The part already in `body` goes out as the first piece; more_body is not asked until that is
    // written.
    out->piece = response.body;
    out->more = response.more_body;
    out->serializer.emplace(out->message);
    double seconds = std::chrono::duration<double>(Clock::now() - arrived_).count();
    if (server_.handlers.answered)
      server_.handlers.answered(request_ ? *request_ : HttpRequest{"-", "-", "", "", ""}, response, seconds);
    request_.reset();
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(server_.settings.request_timeout_ms));
    http::async_write_header(stream_, *out->serializer,
                             [self = this->shared_from_this(), out, keep_alive](beast::error_code error, std::size_t) {
                               if (error) return self->close();
                               self->write_piece(out, keep_alive);
                             });
  }

  void write_piece(const std::shared_ptr<Streamed>& out, bool keep_alive) {
    try {
      // An empty piece would be taken below for the end of the body, so empty ones are skipped.
      // They do occur: the function set by compress_if_accepted() returns true with nothing
      // appended while zlib holds back its input.
      while (out->piece.empty() && out->more(out->piece)) {
      }
    } catch (...) {
      // The status is out already, so the failure shows in the missing last chunk, by which the
      // client can tell that the body was cut short.
      return close();
    }
    out->message.body().data = out->piece.empty() ? nullptr : out->piece.data();
    out->message.body().size = out->piece.size();
    out->message.body().more = !out->piece.empty();
    // Renewed for each piece: a long answer may take longer than the request timeout as a whole,
    // as long as no single piece does.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(server_.settings.request_timeout_ms));
    http::async_write(stream_, *out->serializer,
                      [self = this->shared_from_this(), out, keep_alive](beast::error_code error, std::size_t) {
                        // need_buffer is how the serializer says that it has used up this piece
                        // and wants another; it is not a failure.
                        if (error == http::error::need_buffer) error = {};
                        if (error) return self->close();
                        if (!out->serializer->is_done()) {
                          out->piece.clear();
                          return self->write_piece(out, keep_alive);
                        }
                        self->busy_ = false;
                        beast::get_lowest_layer(self->stream_).expires_never();
                        if (!keep_alive || self->closing_) return self->close();
                        self->await_request();
                      });
  }

  // Answers a request that broke a limit (or a connection beyond a limit),
  // then closes the connection.
  void answer_limit(int status) {
    if (arrived_ == Clock::time_point{}) arrived_ = Clock::now();
    auto request = std::make_shared<HttpRequest>(HttpRequest{"-", "-", "", "", ""});
    // A body over the limit is found after the header, so the log can show the real method and
    // target; for a header that never completed they stay "-".
    if (parser_ && parser_->is_header_done()) {
      request->method = std::string(parser_->get().method_string());
      request->target = std::string(parser_->get().target());
    }
    request_ = request;
    HttpResponse response{.status = status, .body = reason_body(status)};
    if (status == 503) response.headers.emplace_back("Retry-After", "1");
    response.route = "-";
    busy_ = true;
    // The rest of the refused request may still be unread, and the next one could not be told from
    // it, so the connection ends with this answer.
    keep_alive_ = false;
    head_ = false;
    write(response);
  }

  void close() {
    // Closing the socket makes a pending read or write fail, and its handler may come back here.
    // The flag keeps the second call from doing anything.
    if (closed_) return;
    closed_ = true;
    stop_waiting();
    deadline_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).close();
    // Drops the reference held in State::open; the caller's own shared_ptr keeps the object alive
    // until it returns.
    server_.forget(this->shared_from_this(), peer_);
  }

  Stream stream_;
  net::steady_timer deadline_;
  bool timed_out_ = false;
  HttpServer::State& server_;
  net::ip::address peer_;
  // Kept across requests, as a read may bring in bytes of the next message along with this one.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpRequest> request_;
  Clock::time_point arrived_{};
  std::uint64_t body_bytes_ = 0;
  std::optional<std::uint64_t> waiting_place_;
  int requests_ = 0;
  bool keep_alive_ = false;
  bool head_ = false;
  bool busy_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

// Shortages of the whole process or system, which the next accept would meet as well. Other errors
// concern one connection, and accepting goes on at once.
bool out_of_descriptors(const beast::error_code& error) {
  return error == net::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
         error == net::error::no_buffer_space || error == net::error::no_memory;
}

}  // namespace

void HttpServer::State::accept() {
  // The new socket gets a strand of its own, so one connection's handlers run one at a time while
  // different connections use all the network threads.
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (error) {
      if (out_of_descriptors(error)) return pause_accepting(error);
      return accept();
    }
    admit(std::move(socket));
    accept();
  });
}

// Accepting again at once would fail again at once (a busy loop): it waits a
// moment for descriptors to come free.
void HttpServer::State::pause_accepting(const beast::error_code& error) {
  Clock::time_point now = Clock::now();
  // With a pause of 50 ms, a minute of shortage means up to 1200 failed attempts but a single
  // warning.
  if (!last_full_warning || now - *last_full_warning >= kFullWarningInterval) {
    last_full_warning = now;
    logger.warning("cannot accept connections: {} ({} open); accepting is paused for {} ms at a time", error.message(),
                   open.size(), kAcceptPause.count());
  }
  accept_pause.expires_after(kAcceptPause);
  accept_pause.async_wait([this](beast::error_code waited) {
    if (!waited && !stopping) accept();
  });
}

void HttpServer::State::admit(tcp::socket socket) {
  beast::error_code ignored;
  // If the client has left already this yields the default address instead of throwing, and the
  // connection is counted under that.
  net::ip::address peer = socket.remote_endpoint(ignored).address();
  std::shared_ptr<Connection> connection;
  if (tls) {
    connection = std::make_shared<StreamConnection<TlsStream>>(std::move(socket), peer, *this);
  } else {
    connection = std::make_shared<StreamConnection<beast::tcp_stream>>(std::move(socket), peer, *this);
  }
  bool refused = false;
  std::shared_ptr<Connection> evicted;
  {
    std::lock_guard lock(mutex);
    // Creates the entry at 0 for a new address. The increment below follows in every case, so no
    // entry is left at 0.
    int& of_peer = by_peer[peer];
    if (of_peer >= settings.max_connections_per_peer) {
      refused = true;
    } else if (static_cast<int>(open.size()) >= settings.max_connections) {
      // Room is made by closing the connection that has waited longest for
      // a request; without one, the newcomer is refused.
      while (!waiting.empty() && !evicted) {
        // The weak_ptr may have expired, in which case the next in line is tried. Erasing the
        // entry under the same lock keeps a second newcomer from picking the same connection.
        evicted = waiting.begin()->second.lock();
        waiting.erase(waiting.begin());
      }
      refused = !evicted;
    }
    // Refused connections are counted too, since they stay open until their 503 is written and
    // forget() lowers the count for each. With a limit of 2 a third connection brings it to 3, and
    // a place is free again once two have closed.
    ++of_peer;
    open.insert(connection);
  }
  if (evicted) evicted->evict();
  connection->start(refused);
}

std::uint64_t HttpServer::State::starts_waiting(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex);
  std::uint64_t place = next_waiting++;
  waiting.emplace(place, connection);
  return place;
}

void HttpServer::State::stops_waiting(std::uint64_t place) {
  std::lock_guard lock(mutex);
  waiting.erase(place);
}

void HttpServer::State::forget(const std::shared_ptr<Connection>& connection, const net::ip::address& peer) {
  std::lock_guard lock(mutex);
  if (!open.erase(connection)) return;
  auto of_peer = by_peer.find(peer);
  // Emptied entries are removed, so the map does not grow with every address ever seen.
  if (of_peer != by_peer.end() && --of_peer->second <= 0) by_peer.erase(of_peer);
}

void HttpServer::State::stop() {
  stopping = true;
  // The acceptor and its timer belong to the acceptor's strand and must not be touched from the
  // control thread.
  net::post(acceptor.get_executor(), [this] {
    beast::error_code ignored;
    accept_pause.cancel();
    acceptor.close(ignored);
  });
  std::lock_guard lock(mutex);
  for (const auto& connection : open) connection->close_when_idle();
}

void HttpServer::State::drain(Clock::time_point deadline) {
  bool none_open = false;
  {
    std::lock_guard lock(mutex);
    none_open = open.empty();
  }
  if (none_open) return control.stop();
  if (Clock::now() >= deadline) {
    // Connections that are still open but have no request with a worker, such as one slow to read
    // its answer, do not count as undrained.
    drained = in_flight == 0;
    return control.stop();
  }
  grace.expires_after(std::chrono::milliseconds(20));
  grace.async_wait([this, deadline](beast::error_code) { drain(deadline); });
}

namespace {

// A private key that others than its owner may read is worth a word: the
// service runs with it all the same.
void warn_if_key_exposed(const std::string& key_file, const zkcore::platform::Logger& logger) {
  // A file that cannot be examined passes without a warning, as loading the key reports that by
  // throwing. Mode 0640 warns because the group may read it; 0600 does not.
  struct stat status {};
  if (stat(key_file.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  logger.warning(
      "permissions {:04o} for the TLS key {} are too open: others than its owner may read it; they "
      "should be u=r (0400) or u=rw (0600)",
      status.st_mode & 07777, key_file);
}

}  // namespace

HttpServer::HttpServer(const ServeSettings& settings, Handlers handlers, zkcore::platform::Logger logger)
    : state_(std::make_shared<State>(settings, std::move(handlers), std::move(logger))) {
  if (!settings.tls_cert.empty()) {
    net::ssl::context& tls = state_->tls.emplace(net::ssl::context::tls_server);
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                    net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls.native_handle(), kForwardSecretSuites);
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    warn_if_key_exposed(settings.tls_key, state_->logger);
    tls.use_certificate_chain_file(settings.tls_cert);
    tls.use_private_key_file(settings.tls_key, net::ssl::context::pem);
  }
  // From here a bad address or a port in use throws out of the constructor. Once listen() returns,
  // the system queues clients until run() accepts them.
  tcp::endpoint endpoint(net::ip::make_address(settings.listen_address), static_cast<unsigned short>(settings.port));
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(net::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

// Asked of the socket rather than the settings, so with port 0 it gives the one the system chose.
int HttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

bool HttpServer::run() {
  State& state = *state_;
  state.accept();
  std::vector<std::thread> network;
  // While a worker computes the last answer io may have nothing pending. Without the guard its
  // threads would return then, and the answer posted back would not be written.
  auto work = net::make_work_guard(state.io);
  network.reserve(static_cast<std::size_t>(state.settings.network_threads));
  for (int i = 0; i < state.settings.network_threads; ++i) network.emplace_back([&state] { state.io.run(); });

  // A wait covers one signal, so the handler has to start the next itself, and needs a name to do
  // so. After SIGTERM or SIGINT it starts none, and a second one has no effect.
  std::function<void(beast::error_code, int)> on_signal = [&](beast::error_code error, int number) {
    if (error) return;
    if (number == SIGHUP) {
      if (state.handlers.on_hangup) state.handlers.on_hangup();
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
    // Joining could block for as long as the overdue handler runs, and destroying a joinable
    // std::thread ends the program, so the threads are let go and false is returned.
    for (auto& thread : network) thread.detach();
    return false;
  }
  state.workers.join();
  state.io.stop();
  for (auto& thread : network) thread.join();
  return true;
}

}  // namespace zkcore::serve
