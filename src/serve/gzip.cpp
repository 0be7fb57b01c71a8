#include "serve/gzip.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace zkcore::serve {
namespace {

// Below this, the gzip header and the work cost more than they save.
constexpr std::size_t kMinCompressedBytes = 1024;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Whether a coding's parameters ("q=0", "q=0.0") refuse it.
bool refused(std::string_view parameters) {
  std::size_t q = parameters.find("q=");
  if (q == std::string_view::npos) return false;
  std::string_view value = trimmed(parameters.substr(q + 2));
  return value.find_first_not_of("0.") == std::string_view::npos;
}

// A gzip stream (RFC 1952) at zlib's default level, fed a piece at a time.
class Deflater {
 public:
  Deflater() {
    // 15 window bits, plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib could not start compressing");
    }
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The compressed form of `text`, as far as zlib gives it out; with
  // `last`, everything, the trailer included.
  std::string add(std::string_view text, bool last) {
    std::string out;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    int result = Z_OK;
    do {
      std::size_t before = out.size();
      out.resize(before + 65536);
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      stream_.avail_out = 65536;
      result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib could not compress the answer");
      out.resize(before + 65536 - stream_.avail_out);
    } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
    return out;
  }

 private:
  z_stream stream_{};
};

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    std::size_t comma = accept_encoding.find(',');
    std::string_view coding = accept_encoding.substr(0, comma);
    std::size_t semicolon = coding.find(';');
    std::string_view name = trimmed(coding.substr(0, semicolon));
    std::string_view parameters = semicolon == std::string_view::npos ? "" : coding.substr(semicolon + 1);
    if ((name == "gzip" || name == "x-gzip" || name == "*") && !refused(parameters)) return true;
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
  }
  return false;
}

std::string gzip(std::string_view text) { return Deflater().add(text, true); }

void compress_if_accepted(const HttpRequest& request, HttpResponse& response) {
  // The API's documents and the metrics; the page's files keep their
  // strong ETags, which name one representation.
  bool compressible = response.content_type == "application/json" || response.content_type.starts_with("text/plain");
  if (response.status != 200 || !compressible) return;
  response.headers.emplace_back("Vary", "Accept-Encoding");
  if (!accepts_gzip(request.accept_encoding)) return;
  if (!response.more_body) {
    if (response.body.size() < kMinCompressedBytes) return;
    response.body = gzip(response.body);
  } else {
    auto deflater = std::make_shared<Deflater>();
    response.body = deflater->add(response.body, false);
    response.more_body = [deflater, plain = std::move(response.more_body), ended = false](std::string& out) mutable {
      if (ended) return false;
      std::string piece;
      ended = !plain(piece);
      out += deflater->add(piece, ended);
      return true;
    };
  }
  response.headers.emplace_back("Content-Encoding", "gzip");
}

}  // namespace zkcore::serve
