#include "serve/gzip.h"

#include <zlib.h>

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

std::string gzip(std::string_view text) {
  z_stream stream{};
  // 15 window bits, plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start compressing");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not compress the answer");
  return out;
}

void compress_if_accepted(const HttpRequest& request, HttpResponse& response) {
  if (response.status != 200) return;
  response.headers.emplace_back("Vary", "Accept-Encoding");
  if (response.body.size() < kMinCompressedBytes || !accepts_gzip(request.accept_encoding)) return;
  response.body = gzip(response.body);
  response.headers.emplace_back("Content-Encoding", "gzip");
}

}  // namespace zkcore::serve
