#include "zkcore_leg/platform/store/url_redaction.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zkcore::platform {
namespace {

constexpr std::string_view kMask = "***";

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// How libpq reads a store URL: only what the text gives (no defaults, no
// environment, no service file).
struct Reading {
  // Null when libpq cannot read the text.
  Options options;
  // A URL whose host, port or database holds an "@" that the text writes
  // as one (not as "%40"): what libpq took for them holds the rest of a
  // password that it ended at an earlier "@" or "/".
  bool password_cut = false;
};

bool is_sqlite(std::string_view url) { return url.starts_with("sqlite:"); }

// Where the part after "scheme://" starts, or npos for a connection string.
std::size_t after_scheme(std::string_view url) {
  std::size_t separator = url.find("://");
  return separator == std::string_view::npos ? separator : separator + 3;
}

bool is_secret(const PQconninfoOption& option) { return option.dispchar != nullptr && option.dispchar[0] == '*'; }

const char* given(const Options& options, std::string_view keyword) {
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    if (option->keyword == keyword) return option->val;
  }
  return nullptr;
}

Reading read(std::string_view url) {
  Reading reading{Options(PQconninfoParse(std::string(url).c_str(), nullptr))};
  std::size_t start = after_scheme(url);
  if (!reading.options || start == std::string_view::npos || url.find('@', start) == std::string_view::npos) {
    return reading;
  }
  for (const char* keyword : {"host", "port", "dbname"}) {
    const char* value = given(reading.options, keyword);
    if (value && std::string_view(value).find('@') != std::string_view::npos) reading.password_cut = true;
  }
  return reading;
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  while (true) {
    std::size_t end = text.find_first_of(separators);
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// A URL that libpq cannot read: the part before the last "@" and the query
// are hidden whole.
std::string unreadable(std::string_view url) {
  std::size_t start = after_scheme(url);
  if (start == std::string_view::npos) return url.find('=') == std::string_view::npos ? std::string(url) : "***";
  std::string out(url.substr(0, start));
  std::string_view rest = url.substr(start);
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    out.append(kMask).append("@");
    rest.remove_prefix(at + 1);
  }
  std::size_t query = rest.find('?');
  out.append(rest.substr(0, query));
  if (query != std::string_view::npos) out.append("?").append(kMask);
  return out;
}

std::string shown_value(const PQconninfoOption& option) { return is_secret(option) ? std::string(kMask) : option.val; }

// "host" or "host:port" for each host; empty when the hosts cannot be
// written there (a socket directory, ports that do not pair with the hosts).
std::string network_locations(const char* host, const char* port) {
  if (!host) return {};
  std::vector<std::string> hosts = split(host, ",");
  std::vector<std::string> ports = port ? split(port, ",") : std::vector<std::string>(hosts.size());
  if (ports.size() != hosts.size()) return {};
  std::string out;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].starts_with('/')) return {};
    if (i > 0) out += ',';
    out += hosts[i].find(':') == std::string::npos ? hosts[i] : "[" + hosts[i] + "]";
    if (!ports[i].empty()) out += ":" + ports[i];
  }
  return out;
}

std::string uri_text(const Options& options, std::string_view scheme) {
  std::string out(scheme);
  const char* user = given(options, "user");
  const char* password = given(options, "password");
  if (user || password) out.append(user ? user : "").append(password ? ":***" : "").append("@");
  std::string locations = network_locations(given(options, "host"), given(options, "port"));
  out += locations;
  if (const char* dbname = given(options, "dbname")) out.append("/").append(dbname);
  char separator = '?';
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    std::string_view keyword = option->keyword;
    bool in_place = keyword == "user" || keyword == "password" || keyword == "dbname" ||
                    (!locations.empty() && (keyword == "host" || keyword == "port"));
    if (!option->val || in_place) continue;
    out.append(1, separator).append(keyword).append("=").append(shown_value(*option));
    separator = '&';
  }
  return out;
}

// A value as a connection string writes it: in single quotes, with "\" and
// "'" escaped, when it is empty or holds a blank or either of them.
std::string quoted(std::string value) {
  if (!value.empty() && value.find_first_of(" \t\n\r\f\v'\\") == std::string::npos) return value;
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string conninfo_text(const Options& options) {
  std::string out;
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    if (!option->val) continue;
    if (!out.empty()) out += ' ';
    out.append(option->keyword).append("=").append(is_secret(*option) ? std::string(kMask) : quoted(option->val));
  }
  return out;
}

std::string redact_read(std::string_view url, const Reading& reading) {
  std::size_t start = after_scheme(url);
  if (!reading.options) return unreadable(url);
  if (!reading.password_cut) {
    return start == std::string_view::npos ? conninfo_text(reading.options)
                                           : uri_text(reading.options, url.substr(0, start));
  }
  // Everything before the last "@" is the user part; what follows it holds
  // no "@", so libpq reads it without cutting anything.
  std::string scheme(url.substr(0, start));
  std::string rest = scheme + std::string(url.substr(url.rfind('@') + 1));
  return scheme + "***@" + redact_read(rest, read(rest)).substr(scheme.size());
}

// The texts a message may quote of a password that libpq cut: the pieces of
// the user part, and what libpq took for a host, port or database before
// their last "@".
std::vector<std::string> cut_password_pieces(std::string_view url, const Options& options) {
  std::size_t start = after_scheme(url);
  std::vector<std::string> out = split(url.substr(start, url.rfind('@') - start), ":@/");
  for (const char* keyword : {"host", "port", "dbname"}) {
    std::string_view value = given(options, keyword) ? given(options, keyword) : "";
    if (std::size_t at = value.rfind('@'); at != std::string_view::npos) out.emplace_back(value.substr(0, at));
  }
  return out;
}

// Every quoted part of a message longer than one character: what libpq
// quotes of a text it cannot read.
std::string without_quoted_parts(std::string message) {
  for (std::size_t open = message.find('"'); open != std::string::npos;) {
    std::size_t close = message.find('"', open + 1);
    if (close == std::string::npos) break;
    if (close - open > 2) {
      message.replace(open + 1, close - open - 1, kMask);
      close = open + 1 + kMask.size();
    }
    open = message.find('"', close + 1);
  }
  return message;
}

}  // namespace

std::string redact_url(std::string_view url) {
  if (is_sqlite(url)) return std::string(url);
  return redact_read(url, read(url));
}

std::string without_url_secrets(std::string message, std::string_view url) {
  if (is_sqlite(url)) return message;
  Reading reading = read(url);
  if (!reading.options) return without_quoted_parts(std::move(message));
  std::vector<std::string> secrets;
  for (const PQconninfoOption* option = reading.options.get(); option->keyword; ++option) {
    if (is_secret(*option) && option->val && *option->val) secrets.emplace_back(option->val);
  }
  if (reading.password_cut) {
    std::vector<std::string> pieces = cut_password_pieces(url, reading.options);
    secrets.insert(secrets.end(), pieces.begin(), pieces.end());
  }
  // The longer first, so that a secret holding another is hidden whole.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + kMask.size())) {
      message.replace(at, secret.size(), kMask);
    }
  }
  return message;
}

bool url_has_password(std::string_view url) {
  if (is_sqlite(url)) return false;
  Reading reading = read(url);
  if (!reading.options) return unreadable(url) != url;
  if (reading.password_cut) return true;
  for (const PQconninfoOption* option = reading.options.get(); option->keyword; ++option) {
    if (is_secret(*option) && option->val && *option->val) return true;
  }
  return false;
}

}  // namespace zkcore::platform
