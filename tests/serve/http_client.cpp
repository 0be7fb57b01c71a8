#include "serve/http_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <thread>

namespace serve_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Carries both request() overloads, and is the one place that fills Answer::headers. An error at
// connecting, writing or reading ends it early with status 0.
Answer sent(int port, const std::string& method, const std::string& target, const std::string& token,
            const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  net::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code error;
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  if (error) return {};
  http::request<http::string_body> message(http::string_to_verb(method), target, 11);
  message.set(http::field::host, "127.0.0.1");
  if (!token.empty()) message.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) message.set(http::field::content_type, "application/json");
  // set() replaces a field of the same name, so a caller's header wins over the ones set above,
  // for example its own Content-Type over application/json.
  for (const auto& [name, value] : headers) message.set(name, value);
  message.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment of the body.
  message.prepare_payload();
  http::write(stream, message, error);
  if (error) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, error);
  if (error) return {};
  Answer answer{static_cast<int>(response.result_int()), response.body(),
                std::string(response[http::field::connection]), std::string(response[http::field::retry_after])};
  for (const auto& field : response) {
    std::string name(field.name_string());
    // Header names compare without case, and Answer::header() looks up lower case only. The cast
    // to unsigned char is needed because std::tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = std::string(field.value());
  }
  return answer;
}

}  // namespace

Answer request(int port, const std::string& method, const std::string& target, const std::string& token,
               const std::string& body) {
  return sent(port, method, target, token, body, {});
}

Answer request(int port, const std::string& method, const std::string& target, const std::string& token,
               const std::vector<std::pair<std::string, std::string>>& headers) {
  return sent(port, method, target, token, "", headers);
}

Answer tls_get(int port, const std::string& target, const std::string& token, const std::string& ca_file,
               const std::string& ciphers) {
  net::io_context io;
  net::ssl::context tls(net::ssl::context::tls_client);
  // This overload throws when the file cannot be loaded, so a wrong path surfaces as an exception
  // and not as status 0.
  tls.load_verify_file(ca_file);
  tls.set_verify_mode(net::ssl::verify_peer);
  if (!ciphers.empty()) {
    // The cipher list governs TLS 1.2 and older only. Without this cap the two sides could agree
    // on TLS 1.3, whose suites are configured separately, and `ciphers` would have no effect.
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls.native_handle(), ciphers.c_str());
  }
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  beast::error_code error;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  beast::get_lowest_layer(stream).connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  // A refused certificate or no cipher in common fails here, and the caller sees status 0, the
  // same as for a failed connection.
  if (!error) stream.handshake(net::ssl::stream_base::client, error);
  if (error) return {};
  http::request<http::string_body> message(http::verb::get, target, 11);
  message.set(http::field::host, "127.0.0.1");
  if (!token.empty()) message.set(http::field::authorization, "Bearer " + token);
  http::write(stream, message, error);
  if (error) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, error);
  if (error) return {};
  return {static_cast<int>(response.result_int()), response.body(), std::string(response[http::field::connection]),
          std::string(response[http::field::retry_after])};
}

namespace {

// Connects `stream` to 127.0.0.1:`port` from `source`.
void connect_from(beast::tcp_stream& stream, int port, const std::string& source, beast::error_code& error) {
  tcp::socket& socket = stream.socket();
  socket.open(tcp::v4(), error);
  if (!error) socket.bind(tcp::endpoint(net::ip::make_address(source), 0), error);
  if (!error) {
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  }
}

// Leaves Answer::headers empty, so header() returns "" on these answers; only the Connection and
// Retry-After members are filled.
Answer answer_of(const http::response<http::string_body>& response) {
  return {static_cast<int>(response.result_int()), response.body(), std::string(response[http::field::connection]),
          std::string(response[http::field::retry_after])};
}

}  // namespace

int raw_status(int port, const std::string& bytes, std::chrono::milliseconds limit, const std::string& source) {
  net::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code error;
  stream.expires_after(limit);
  connect_from(stream, port, source, error);
  if (error) return 0;
  net::write(stream.socket(), net::buffer(bytes), error);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // Overwrites the error of the write above: a server may answer and close before it has taken all
  // the bytes, and that answer still counts.
  http::read(stream, buffer, response, error);
  if (error) return 0;
  return static_cast<int>(response.result_int());
}

std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit) {
  net::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code error;
  stream.expires_after(limit);
  connect_from(stream, port, "127.0.0.1", error);
  if (error) return "";
  net::write(stream.socket(), net::buffer(bytes), error);
  std::string out;
  char chunk[4096];
  for (;;) {
    std::size_t got = stream.read_some(net::buffer(chunk), error);
    // Appended before the error is looked at, so nothing received is lost. The server's close
    // arrives as an error too and is the normal end, so the request should ask for it, as with
    // "Connection: close".
    out.append(chunk, got);
    if (error) return out;
  }
}

int trickled_status(int port, const std::string& head, std::chrono::milliseconds interval,
                    std::chrono::milliseconds limit) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code error;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  if (error) return 0;
  net::write(socket, net::buffer(head), error);
  // Set only after the head has gone out in blocking mode. From here a read with nothing to fetch
  // returns would_block at once, so the loop can go on sending.
  socket.non_blocking(true);
  auto until = std::chrono::steady_clock::now() + limit;
  std::string answer;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(interval);
    char chunk[4096];
    std::size_t got = socket.read_some(net::buffer(chunk), error);
    answer.append(chunk, got);
    // Twelve characters reach to the end of the status code: in "HTTP/1.1 408" the code starts at
    // index 9 and is 3 long. A shorter piece is kept until more arrives.
    if (answer.size() >= 12) return std::stoi(answer.substr(9, 3));
    if (error && error != net::error::would_block) return 0;
    // One body byte per round: at an interval of 100 ms that is about 10 bytes a second, so a
    // Content-Length of 1000 is far from complete after 8 seconds.
    net::write(socket, net::buffer("x", 1), error);
    if (error && error != net::error::would_block) return 0;
  }
  return 0;
}

// `io` is declared before `stream`, which is built on it and must be destroyed first. The buffer
// lives as long as the connection, since a read may take in bytes beyond the answer it returns.
struct KeptAlive::Impl {
  net::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
};

// A failed connection is not reported here; it shows as status 0 from the first get().
KeptAlive::KeptAlive(int port) : impl_(std::make_unique<Impl>()) {
  beast::error_code error;
  impl_->stream.expires_after(std::chrono::seconds(10));
  impl_->stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
KeptAlive::~KeptAlive() = default;

Answer KeptAlive::get(const std::string& target) {
  beast::error_code error;
  impl_->stream.expires_after(std::chrono::seconds(10));
  http::request<http::string_body> message(http::verb::get, target, 11);
  message.set(http::field::host, "127.0.0.1");
  http::write(impl_->stream, message, error);
  if (error) return {};
  http::response<http::string_body> response;
  http::read(impl_->stream, impl_->buffer, response, error);
  if (error) return {};
  return answer_of(response);
}

// Beast's synchronous reads keep no timeout: the socket is polled.
bool KeptAlive::closed_by_server(std::chrono::milliseconds limit) {
  pollfd readable{.fd = impl_->stream.socket().native_handle(), .events = POLLIN, .revents = 0};
  if (poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  // Peeking leaves any data in place for a later get(). 0 means the server closed and -1 a reset,
  // both taken as closed; a waiting byte gives 1, so the connection counts as open.
  return recv(readable.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

struct SplitRequest::Impl {
  net::io_context io;
  beast::tcp_stream stream{io};
  bool connected = false;
};

SplitRequest::SplitRequest(int port, const std::string& first) : impl_(std::make_unique<Impl>()) {
  beast::error_code error;
  impl_->stream.expires_after(std::chrono::seconds(10));
  impl_->stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  if (!error) net::write(impl_->stream.socket(), net::buffer(first), error);
  // True only if both the connect and the first write succeeded.
  impl_->connected = !error;
}

SplitRequest::~SplitRequest() = default;

bool SplitRequest::connected() const { return impl_->connected; }

// Meant to be called once: the buffer is local, so bytes read past this answer are dropped with
// it.
Answer SplitRequest::finish(const std::string& rest) {
  beast::error_code error;
  impl_->stream.expires_after(std::chrono::seconds(10));
  net::write(impl_->stream.socket(), net::buffer(rest), error);
  if (error) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(impl_->stream, buffer, response, error);
  if (error) return {};
  return answer_of(response);
}

}  // namespace serve_test
