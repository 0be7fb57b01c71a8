#include "zkcore_leg/platform/orm/ip.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <charconv>
#include <stdexcept>

namespace zkcore::platform {
namespace {

using boost::asio::ip::address;

// The error_code overload keeps make_address from throwing, so a bad text comes back as no value.
std::optional<address> parse_address(std::string_view text) {
  boost::system::error_code error;
  address parsed = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return parsed;
}

struct Interface {
  address ip;
  int prefix;
};

std::optional<Interface> parse_interface(std::string_view text) {
  auto slash = text.find('/');
  auto ip = parse_address(text.substr(0, slash));
  if (!ip) return std::nullopt;
  int full = ip->is_v4() ? 32 : 128;
  if (slash == std::string_view::npos) return Interface{*ip, full};
  std::string_view digits = text.substr(slash + 1);
  int prefix = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  // The number must fill the rest of the text and fit the family: "/33" fails for IPv4 but passes
  // for IPv6, and "/24x" fails because parsing stops before the x.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > full) {
    return std::nullopt;
  }
  return Interface{*ip, prefix};
}

Interface require_interface(std::string_view text) {
  auto parsed = parse_interface(text);
  if (!parsed) throw std::invalid_argument("'" + std::string(text) + "' is not an IP address");
  return *parsed;
}

}  // namespace

std::optional<std::string> canonical_ip_address(std::string_view text) {
  auto parsed = parse_address(text);
  if (!parsed) return std::nullopt;
  return parsed->to_string();
}

std::optional<std::string> canonical_ip_interface(std::string_view text) {
  auto parsed = parse_interface(text);
  if (!parsed) return std::nullopt;
  return parsed->ip.to_string() + "/" + std::to_string(parsed->prefix);
}

int ip_family(std::string_view text) { return require_interface(text).ip.is_v4() ? 4 : 6; }

std::string ip_address_part(std::string_view text) { return require_interface(text).ip.to_string(); }

std::string ip_netmask(std::string_view text) {
  Interface parsed = require_interface(text);
  if (parsed.ip.is_v4()) {
    return boost::asio::ip::make_network_v4(parsed.ip.to_v4(), parsed.prefix).netmask().to_string();
  }
  boost::asio::ip::address_v6::bytes_type bytes{};
  // Sets the leading bits, highest bit of each byte first: /60 fills bytes 0 to 6 with 0xff and
  // byte 7 with 0xf0, giving ffff:ffff:ffff:fff0::.
  for (int bit = 0; bit < parsed.prefix; ++bit) bytes[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
  return boost::asio::ip::address_v6(bytes).to_string();
}

}  // namespace zkcore::platform
