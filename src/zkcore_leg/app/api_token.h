#pragma once
// The bearer tokens of legctl serve. A token is a random secret handed out
// once, at creation; the store keeps only its SHA-256 digest and a short
// public id, so that every instance on the same store shares the tokens and
// nobody can read one back out of the store.
//
// Token text: "lgt_" PUBLIC_ID "_" SECRET, PUBLIC_ID 12 hexadecimal digits
// (6 random bytes), SECRET 43 base64url characters (32 random bytes). The
// public id names the token in lists, logs and the access log; the digest is
// of the whole text.
//
// Scopes: "node" (bound to one node: it may post reports as that node, about
// the legs of that node's bonds, and nothing else), "read" (an operator who
// reads, secrets masked) and "write" (an operator who also creates, changes
// and deletes legs, posts reports as any node, and may see secrets).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/services/clock.h"

namespace zkcore::app {

struct TokenScopes {
  static constexpr std::string_view node = "node", read = "read", write = "write";
  static constexpr zkcore::platform::Choice choices[] = {
      {node, "Node"}, {read, "Read only"}, {write, "Read and write"}};
};

class ApiToken : public zkcore::platform::RecordOf<ApiToken> {
 public:
  static const zkcore::platform::RecordType& record_type();
  // "token 3f2a9c01be47 (node 2)".
  std::string str() const override;

  std::string public_id;
  std::string digest;  // SHA-256 of the token text, 64 hexadecimal digits
  std::string scope;
  zkcore::platform::Ref<zkcore::platform::Node> node;  // set exactly for the scope "node"
  std::string note;
  zkcore::platform::Timestamp created{};
};

// A token just created: the stored record and the text, which exists only
// here (the caller shows it once).
struct CreatedToken {
  std::unique_ptr<ApiToken> record;
  std::string text;
};

// Creates and stores a token of `scope`, for `node` when the scope is
// "node". Throws ValidationError for an unknown scope, a node token without
// node (or an operator token with one), or a node that does not exist.
CreatedToken create_token(zkcore::platform::Session& session, std::string_view scope, std::optional<std::int64_t> node,
                          std::string note, const zkcore::platform::Clock& clock);

// The stored token whose text is `text`, or none: for a malformed text, an
// unknown public id, or a digest that differs (compared in constant time).
// One query.
std::unique_ptr<ApiToken> find_token(zkcore::platform::Session& session, std::string_view text);

// Deletes the token with public id `public_id`; ApiToken::DoesNotExist when
// there is none.
void revoke_token(zkcore::platform::Session& session, const std::string& public_id);

}  // namespace zkcore::app
