/*
 * Builds weak entity tags, from a change counter or from a body's bytes, and finds whether an
 * If-None-Match header names one, dropping the weak prefix from both sides first.
 */
#include "serve/etag.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace zkcore::serve {
namespace {

std::string_view without_weak_prefix(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// FNV-1a: stable across runs and builds, unlike std::hash, so that a tag
// stays valid across restarts and between instances.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  // The bytes must be unsigned: a byte of 0x80 or more read as a signed char would be
  // sign-extended and flip the upper bits of the hash as well.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

bool names_etag(std::string_view if_none_match, std::string_view etag) {
  if (if_none_match == "*") return true;
  etag = without_weak_prefix(etag);
  while (!if_none_match.empty()) {
    std::size_t comma = if_none_match.find(',');
    // Without a comma, substr(0, npos) takes the whole rest, and the empty view set below ends the
    // loop. Quotes stay part of the candidate, as they do in `etag`.
    std::string_view candidate = if_none_match.substr(0, comma);
    while (!candidate.empty() && candidate.front() == ' ') candidate.remove_prefix(1);
    while (!candidate.empty() && candidate.back() == ' ') candidate.remove_suffix(1);
    if (without_weak_prefix(candidate) == etag) return true;
    if_none_match = comma == std::string_view::npos ? std::string_view() : if_none_match.substr(comma + 1);
  }
  return false;
}

std::string change_etag(std::int64_t change, std::string_view identity) {
  return fmt::format("W/\"{}-{:016x}\"", change, fnv1a(identity));
}

std::string content_etag(std::string_view body) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // A digest under 16 bytes fails too, since the loop below reads 16 of them into 32 hex digits.
  if (EVP_Digest(body.data(), body.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size < 16) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string tag = "W/\"";
  for (std::size_t i = 0; i < 16; ++i) tag += fmt::format("{:02x}", digest[i]);
  return tag + "\"";
}

}  // namespace zkcore::serve
