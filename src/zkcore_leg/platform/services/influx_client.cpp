/*
 * Sends one InfluxDB query over HTTP with libcurl and returns the series found as JSON. `query`
 * builds the URL, performs the request on a handle of its own, checks the transfer, then the HTTP
 * status, and lets `series_of` check and flatten the body. Failures at each of these stages
 * surface as InfluxClientException, with the server's or libcurl's own explanation where there is
 * one. The libcurl global setup is the only state shared between calls.
 */
#include "zkcore_leg/platform/services/influx_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace zkcore::platform {
namespace {

using Json = nlohmann::json;

void init_curl_once() {
  static std::once_flag once;
  // If the setup throws, std::call_once leaves the flag unset, so the next request tries again
  // instead of going on with an uninitialised library.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw InfluxClientException("the HTTP library could not be initialised");
    }
  });
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The handle owns the libcurl object and cleans it up on every way out, including the exceptions
// thrown while a query is built or run.
CurlHandle new_handle() {
  init_curl_once();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw InfluxClientException("the HTTP library could not make a request");
  return curl;
}

// Percent-encodes the text so that blanks, '&' or '=' in a query cannot split it into further URL
// parameters. libcurl allocates the result, so it must be released with curl_free.
std::string escaped(CURL* curl, const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> out(curl_easy_escape(curl, text.data(), static_cast<int>(text.size())),
                                                  &curl_free);
  if (!out) throw InfluxClientException("the query could not be put into a URL");
  return out.get();
}

std::size_t append_to(char* data, std::size_t size, std::size_t count, void* body) {
  // libcurl may deliver the body in several pieces, so each is appended. Returning a number other
  // than the bytes received would make libcurl abort the transfer.
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The "error" text of an InfluxDB answer object, or empty when it has none.
std::string error_of(const Json& answer) {
  // A discarded parse result is not an object either, so a body that is not JSON simply yields no
  // error text; the HTTP status check in `query` relies on this.
  if (!answer.is_object()) return "";
  auto error = answer.find("error");
  if (error == answer.end()) return "";
  // An error that is not text is written out as JSON, so its content still reaches the message.
  return error->is_string() ? error->get<std::string>() : error->dump();
}

bool is_series(const Json& series) {
  if (!series.is_object()) return false;
  auto values = series.find("values");
  if (values == series.end() || !values->is_array()) return false;
  // An empty list of points passes; each point must be a list, but its length and contents are not
  // checked.
  for (const Json& point : *values) {
    if (!point.is_array()) return false;
  }
  return true;
}

// The series of every statement result of a 200 answer, in order.
Json series_of(const std::string& body) {
  // With exceptions off, a parse failure returns a discarded value, which the next line turns into
  // this client's own exception.
  Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) throw InfluxClientException("InfluxDB answered with a response that is not JSON");
  if (std::string error = error_of(answer); !error.empty()) {
    throw InfluxClientException("InfluxDB reported an error: " + error);
  }
  auto results = answer.is_object() ? answer.find("results") : answer.end();
  // The object test comes first because `results` is only meaningful as an iterator for an object;
  // the short circuit keeps it from being dereferenced otherwise.
  if (!answer.is_object() || results == answer.end() || !results->is_array()) {
    throw InfluxClientException("InfluxDB answered with JSON that holds no list of results");
  }
  Json all = Json::array();
  for (const Json& result : *results) {
    if (!result.is_object()) throw InfluxClientException("InfluxDB answered with a result that is not an object");
    // A statement can fail inside an answer with status 200. One such error rejects the whole
    // answer, including series already collected from earlier statements.
    if (std::string error = error_of(result); !error.empty()) {
      throw InfluxClientException("InfluxDB reported an error: " + error);
    }
    auto series = result.find("series");
    // A result without a series list adds nothing and is no error, so a query that matches no data
    // ends as an empty array.
    if (series == result.end()) continue;
    if (!series->is_array()) throw InfluxClientException("InfluxDB answered with a series list that is not a list");
    for (const Json& one : *series) {
      if (!is_series(one)) throw InfluxClientException("InfluxDB answered with a series without a list of points");
      all.push_back(one);
    }
  }
  return all;
}

// Trailing slashes of the base are dropped so that the path does not become "//query". An empty
// retention policy or precision leaves its parameter out, and the server then applies its own
// default.
std::string query_url(CURL* curl, std::string_view base, const std::string& database, const InfluxOptions& options,
                      const std::string& text) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/query?db=" + escaped(curl, database);
  if (!options.retention_policy.empty()) url += "&rp=" + escaped(curl, options.retention_policy);
  if (!options.time_precision.empty()) url += "&epoch=" + escaped(curl, options.time_precision);
  return url + "&q=" + escaped(curl, text);
}

}  // namespace

InfluxClient::InfluxClient(std::optional<InfluxServer> server, std::string database, InfluxOptions options)
    : server_(std::move(server)), database_(std::move(database)), options_(std::move(options)) {}

Json InfluxClient::query(const std::string& text) const {
  // A client may be built without a server; the absence is reported only when a query is made.
  if (!server_) throw InfluxClientException(kNoServer);
  CurlHandle curl = new_handle();
  const std::string url = query_url(curl.get(), server_->url, database_, options_, text);
  std::string body;
  // Starts empty so that a first character other than zero shows that libcurl wrote a message.
  // Like `body`, it is handed over by address and must live until the transfer is done.
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Limits the configured URL to these two schemes; one with another scheme, such as file, makes
  // the transfer fail.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // The casts matter: curl_easy_setopt is variadic and reads a long for numeric options. This
  // limit covers connecting only, while the next one covers the whole request, connecting
  // included.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server_->connect_timeout_ms));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(server_->timeout_ms));
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append_to);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // Without a username no credentials are sent, and a configured password is ignored.
  if (!server_->username.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, server_->username.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, server_->password.c_str());
  }

  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    // The buffer usually holds more detail than the generic text for the code, but libcurl does
    // not fill it for every failure.
    std::string why = error[0] ? error : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) throw InfluxClientException("InfluxDB query timed out: " + why);
    throw InfluxClientException("InfluxDB query failed: " + why);
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // libcurl counts an HTTP error status as a successful transfer here, so the status needs its own
  // check. Redirects are not followed, so they end here as well.
  if (status != 200) {
    std::string error_text = error_of(Json::parse(body, nullptr, /*allow_exceptions=*/false));
    throw InfluxClientException("InfluxDB answered HTTP " + std::to_string(status) +
                                (error_text.empty() ? "" : ": " + error_text));
  }
  Json answer = Json::object();
  // The result is an object with the query text as its one key and the flat list of series as its
  // value, even when that list is empty.
  answer[text] = series_of(body);
  return answer;
}

}  // namespace zkcore::platform
