#pragma once
// IP address texts: checking, the canonical form the store keeps, and the
// parts the configuration documents read. Texts in, texts out, so that record
// headers need no networking headers.

#include <optional>
#include <string>
#include <string_view>

namespace zkcore::platform {

// The canonical text of an address without prefix length ("2001:db8::1"), or
// no value when `text` is not one.
std::optional<std::string> canonical_ip_address(std::string_view text);

// The canonical "address/prefix" text of an address with prefix length; an
// address without one gets the full length (/32 or /128). No value when
// `text` is not such an address or the prefix is out of range.
std::optional<std::string> canonical_ip_interface(std::string_view text);

// Parts of a canonical address text, with or without prefix; each throws
// std::invalid_argument for a text that is not an address.
int ip_family(std::string_view text);                // 4 or 6
std::string ip_address_part(std::string_view text);  // "192.0.2.10"
std::string ip_netmask(std::string_view text);       // "255.255.255.0" (IPv4; IPv6 as an address text)

}  // namespace zkcore::platform
