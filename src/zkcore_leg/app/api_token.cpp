/*
 * Creates, looks up and revokes API tokens while storing only a hash of each. create_token draws a
 * random id and secret, joins them into the token text and saves the digest of that whole text.
 * find_token goes the other way: it cuts the public id out of a presented text, loads the record
 * by it and returns it only if the digest of the text matches. Both must build and hash the text
 * in the same way, or tokens already handed out stop matching.
 */
#include "zkcore_leg/app/api_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/validation.h"

namespace zkcore::app {
namespace {

using zkcore::platform::FieldKind;

constexpr std::string_view kPrefix = "lgt_";
// Fixes both the id that is written and the cut public_id_of demands: 6 bytes give 12 digits,
// which fit the field's max_length of 16.
constexpr std::size_t kPublicIdBytes = 6;
constexpr std::size_t kSecretBytes = 32;

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
  std::array<unsigned char, N> out{};
  // RAND_bytes returns 1 only on success. Throwing on anything else keeps the zero-filled buffer
  // from being used as an id or a secret.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) throw std::runtime_error("no random bytes");
  return out;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// base64url without padding.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Fewer than 6 bits are left over when a byte arrives, so at most 13 matter at once; what the
    // shifts push out of the 32 bits has already been written.
    bits = (bits << 8) | data[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 63];
    }
  }
  // The leftover bits are padded with zeros on the right. For 32 bytes, 256 bits make 42 full
  // characters (252 bits), and the last 4 bits plus two zeros make the 43rd.
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 63];
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view text) {
  std::array<unsigned char, 32> out{};
  unsigned int size = 0;
  // The size check guarantees that the whole array was filled, since callers turn all 32 bytes
  // into hex.
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

// The public id of a well-formed token text, or "".
std::string public_id_of(std::string_view text) {
  if (!text.starts_with(kPrefix)) return "";
  std::string_view rest = text.substr(kPrefix.size());
  std::size_t cut = rest.find('_');
  // The first "_" is the separator even when the secret contains one, because hexadecimal digits
  // never do. With no "_" at all, find gives npos, which fails this test too. The digits
  // themselves are not checked: a wrong one simply finds no record.
  if (cut != kPublicIdBytes * 2) return "";
  return std::string(rest.substr(0, cut));
}

}  // namespace

const zkcore::platform::RecordType& ApiToken::record_type() {
  static const zkcore::platform::RecordType
      type =
          zkcore::platform::define_record_type<ApiToken>(
              {
                  .app_label = "legctl",
                  .name = "ApiToken",
                  .verbose_name = "API token",
                  .fields =
                      {
                          field<&ApiToken::public_id>("public_id", FieldKind::text,
                                                      {.editable = false, .unique = true, .max_length = 16}),
                          field<&ApiToken::digest>("digest", FieldKind::text, {.editable = false, .max_length = 64}),
                          field<&ApiToken::scope>("scope", FieldKind::text,
                                                  {.choices = TokenScopes::choices, .max_length = 8}),
                          field<&ApiToken::node>("node", FieldKind::reference,
                                                 {.null = true,
                                                  .blank = true,
                                                  .to = "zknode.Node",
                                                  .on_delete = zkcore::platform::OnDelete::cascade,
                                                  .related_name = "api_tokens"}),
                          field<&ApiToken::note>("note", FieldKind::text, {.blank = true, .max_length = 200}),
                          field<&ApiToken::created>("created", FieldKind::timestamp, {.editable = false}),
                      },
                  .ordering = {"pk"},
              });
  return type;
}

std::string ApiToken::str() const {
  std::string out = "token " + public_id;
  if (node.id()) out += " (node " + std::to_string(*node.id()) + ")";
  return out;
}

CreatedToken create_token(zkcore::platform::Session& session, std::string_view scope, std::optional<std::int64_t> node,
                          std::string note, const zkcore::platform::Clock& clock) {
  if (scope == TokenScopes::node && !node) {
    throw zkcore::platform::ValidationError({}, {{"node", {"a node token needs the node it speaks for"}}});
  }
  // Together with the check above, this keeps the node set exactly for node tokens. An unknown
  // scope given with a node is refused here, on the node; without one it goes on to full_clean.
  if (scope != TokenScopes::node && node) {
    throw zkcore::platform::ValidationError({}, {{"node", {"only a node token is bound to a node"}}});
  }
  auto id_bytes = random_bytes<kPublicIdBytes>();
  auto secret = random_bytes<kSecretBytes>();
  CreatedToken out;
  out.record = zkcore::platform::create<ApiToken>(session);
  out.record->public_id = hex(id_bytes.data(), id_bytes.size());
  out.text = std::string(kPrefix) + out.record->public_id + "_" + base64url(secret.data(), secret.size());
  auto digest = sha256(out.text);
  out.record->digest = hex(digest.data(), digest.size());
  out.record->scope = std::string(scope);
  out.record->node.set_id(node);
  out.record->note = std::move(note);
  out.record->created = clock.now();
  zkcore::platform::full_clean(*out.record);
  // Looked up before the save, so that a missing node is reported as an error on the "node" field
  // with its id.
  if (node && !zkcore::platform::Node::objects(session).filter("pk", *node).exists()) {
    throw zkcore::platform::ValidationError({}, {{"node", {"no node has id " + std::to_string(*node)}}});
  }
  out.record->save();
  return out;
}

std::unique_ptr<ApiToken> find_token(zkcore::platform::Session& session, std::string_view text) {
  std::string public_id = public_id_of(text);
  if (public_id.empty()) return nullptr;
  std::unique_ptr<ApiToken> token = ApiToken::objects(session).filter("public_id", public_id).first();
  if (!token) return nullptr;
  auto digest = sha256(text);
  std::string given = hex(digest.data(), digest.size());
  // The lengths are compared first because CRYPTO_memcmp reads given.size() bytes from both
  // buffers and would run past the end of a shorter stored digest.
  if (token->digest.size() != given.size() || CRYPTO_memcmp(token->digest.data(), given.data(), given.size()) != 0) {
    return nullptr;
  }
  return token;
}

void revoke_token(zkcore::platform::Session& session, const std::string& public_id) {
  std::unique_ptr<ApiToken> token = ApiToken::objects(session).filter("public_id", public_id).first();
  if (!token) throw ApiToken::DoesNotExist("no token has id \"" + public_id + "\"");
  zkcore::platform::delete_record(*token);
}

}  // namespace zkcore::app
